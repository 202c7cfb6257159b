// The names users see and type for the effect's parameters and transfer modes, written once:
// the module registers them, and every host of ours (the tool, the frei0r filter) reads them
// from here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fendrolith {

inline constexpr const char* kScatterName = "Scatter";
inline constexpr const char* kRightTwistName = "Right Twist";
inline constexpr const char* kLeftTwistName = "Left Twist";
inline constexpr const char* kTransferModeName = "Transfer Mode";

// Popup values of "Transfer Mode", counting from 1 in the order of its choices text.
enum TransferMode : int32_t {
    ModeComposite = 1,
    ModeScreen = 2,
    ModeAdd = 3,
    ModeAlphaAdd = 4
};

struct TransferModeName {
    TransferMode mode;
    const char* title;    // as the popup shows it
    const char* keyword;  // as a command line or a string parameter takes it
};

inline constexpr std::array<TransferModeName, 4> kTransferModeNames = {{
    {ModeComposite, "Composite", "composite"},
    {ModeScreen, "Screen", "screen"},
    {ModeAdd, "Add", "add"},
    {ModeAlphaAdd, "Alpha Add", "alpha-add"},
}};

/// The popup value named by `text`: a keyword in any case, or the mode's number "1" to "4";
/// 0 when `text` names none.
constexpr int32_t TransferModeFromText(std::string_view text) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const TransferModeName& name : kTransferModeNames) {
        const std::string_view keyword = name.keyword;
        bool same = keyword.size() == text.size();
        for (std::size_t i = 0; same && i < text.size(); ++i) same = lower(text[i]) == keyword[i];
        const char number[2] = {static_cast<char>('0' + name.mode), '\0'};
        if (same || text == std::string_view(number, 1)) return name.mode;
    }
    return 0;
}

// The popup's choices text: the titles in mode order, separated by '|'.
inline constexpr const char* kTransferModeChoices = "Composite|Screen|Add|Alpha Add";

// The choices text must list the titles of the table, in its order.
consteval bool ChoicesMatchTitles() {
    std::string_view choices = kTransferModeChoices;
    for (std::size_t i = 0; i < kTransferModeNames.size(); ++i) {
        const std::string_view title = kTransferModeNames[i].title;
        if (choices.substr(0, title.size()) != title) return false;
        choices.remove_prefix(title.size());
        if (i + 1 < kTransferModeNames.size()) {
            if (choices.empty() || choices.front() != '|') return false;
            choices.remove_prefix(1);
        }
        if (static_cast<std::size_t>(kTransferModeNames[i].mode) != i + 1) return false;
    }
    return choices.empty();
}
static_assert(ChoicesMatchTitles());

}  // namespace fendrolith
