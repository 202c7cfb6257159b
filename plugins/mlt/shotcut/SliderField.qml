import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// A slider over a value's usual span beside a field that takes its whole range. Shotcut's own
// slider and spinner share one span, which would stop typing at the slider's ends; here a
// value beyond them keeps the slider at its end, and only moving the slider sets the value.
RowLayout {
    id: root

    property real value
    property real minimumValue: 0    // what the slider spans
    property real maximumValue: 100
    property real typedMinimum: minimumValue  // what typing and keyframes reach
    property real typedMaximum: maximumValue
    property int decimals: 1
    property alias suffix: spinner.suffix

    spacing: 4
    onValueChanged: {
        if (spinner.value !== value)
            spinner.value = value;
        if (!slider.pressed)
            slider.value = value;
    }

    Slider {
        id: slider

        from: root.minimumValue
        to: root.maximumValue
        stepSize: 1 / Math.pow(10, root.decimals)
        Layout.fillWidth: true
        activeFocusOnTab: false
        wheelEnabled: true
        onMoved: root.value = value
    }

    Shotcut.DoubleSpinBox {
        id: spinner

        Layout.minimumWidth: 100
        from: root.typedMinimum
        to: root.typedMaximum
        decimals: root.decimals
        stepSize: 1 / Math.pow(10, root.decimals)
        onValueModified: root.value = value
    }

}
