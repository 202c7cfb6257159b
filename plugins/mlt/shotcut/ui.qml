import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// The filter's controls in Shotcut's layout: a slider and a field with undo and keyframes
// buttons for each numeric value, in the effect's own units, and the transfer modes. Names,
// ranges, defaults and tooltips are the parameter table's (api/effect_params.h), which the
// descriptions' test holds them to: each slider spans the table's slider range, and its field
// takes what the filter takes. The filter reads Shotcut's keyframes at the effect's two sample
// times, so keyframed values streak within a frame.
Shotcut.KeyframableFilter {
    property var modes: ['composite', 'screen', 'add', 'alpha-add']
    property string modeDefault: 'composite'
    // The keyframable values in the order of the rows below, with their defaults.
    property var names: ['scatter', 'right_twist', 'left_twist', 'shutter_angle', 'shutter_phase']
    property var defaults: [0, 0, 0, 0, 0]

    function sliders() {
        return [scatterSlider, rightTwistSlider, leftTwistSlider, shutterAngleSlider, shutterPhaseSlider];
    }

    function keyframesButtons() {
        return [scatterKeyframesButton, rightTwistKeyframesButton, leftTwistKeyframesButton, shutterAngleKeyframesButton, shutterPhaseKeyframesButton];
    }

    function setControls() {
        var position = getPosition();
        var s = sliders();
        var k = keyframesButtons();
        blockUpdate = true;
        for (var i = 0; i < names.length; i++) {
            s[i].value = filter.getDouble(names[i], position);
            k[i].checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(names[i]) > 0;
        }
        var mode = modes.indexOf(filter.get('mode'));
        modeCombo.currentIndex = mode >= 0 ? mode : 0;
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        var s = sliders();
        for (var i = 0; i < s.length; i++)
            s[i].enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setControls();
        var s = sliders();
        var k = keyframesButtons();
        for (var i = 0; i < names.length; i++)
            updateFilter(names[i], s[i].value, k[i], null);
    }

    keyframableParameters: names
    startValues: defaults
    middleValues: defaults
    endValues: defaults
    width: 350
    height: 225
    Component.onCompleted: {
        if (filter.isNew) {
            for (var i = 0; i < names.length; i++)
                filter.set(names[i], defaults[i]);
            filter.set('mode', modeDefault);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: names.concat(['mode'])
            Layout.columnSpan: 3
            onBeforePresetLoaded: {
                resetSimpleKeyframes();
            }
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Scatter')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How far each pixel is pushed along its own direction. The slider spans 0 to 100; typed values and keyframes reach -10000 to 10000.")
            }

        }

        SliderField {
            id: scatterSlider

            minimumValue: 0
            maximumValue: 100
            typedMinimum: -10000
            typedMaximum: 10000
            decimals: 1
            onValueChanged: updateFilter('scatter', value, scatterKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: scatterSlider.value = defaults[0]
        }

        Shotcut.KeyframesButton {
            id: scatterKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'scatter', scatterSlider.value);
            }
        }

        Label {
            text: qsTr('Right Twist')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("The twist about the horizontal centre line at the right edge, in degrees. The slider spans -360 to 360 degrees; typed values and keyframes reach -32768 to 32767 degrees.")
            }

        }

        SliderField {
            id: rightTwistSlider

            minimumValue: -360
            maximumValue: 360
            typedMinimum: -32768
            typedMaximum: 32767
            decimals: 1
            suffix: qsTr(' °')
            onValueChanged: updateFilter('right_twist', value, rightTwistKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: rightTwistSlider.value = defaults[1]
        }

        Shotcut.KeyframesButton {
            id: rightTwistKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'right_twist', rightTwistSlider.value);
            }
        }

        Label {
            text: qsTr('Left Twist')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("The twist about the horizontal centre line at the left edge, in degrees. The slider spans -360 to 360 degrees; typed values and keyframes reach -32768 to 32767 degrees.")
            }

        }

        SliderField {
            id: leftTwistSlider

            minimumValue: -360
            maximumValue: 360
            typedMinimum: -32768
            typedMaximum: 32767
            decimals: 1
            suffix: qsTr(' °')
            onValueChanged: updateFilter('left_twist', value, leftTwistKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: leftTwistSlider.value = defaults[2]
        }

        Shotcut.KeyframesButton {
            id: leftTwistKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'left_twist', leftTwistSlider.value);
            }
        }

        Label {
            text: qsTr('Transfer Mode')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How each streak merges into the image.")
            }

        }

        Shotcut.ComboBox {
            id: modeCombo

            implicitWidth: 180
            model: [qsTr('Composite'), qsTr('Screen'), qsTr('Add'), qsTr('Alpha Add')]
            onActivated: filter.set('mode', modes[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                modeCombo.currentIndex = modes.indexOf(modeDefault);
                filter.set('mode', modeDefault);
            }
            Layout.columnSpan: 2
        }

        Label {
            text: qsTr('Shutter Angle')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How long the shutter stays open, in degrees of a frame (360 is one frame); 0, a closed shutter, draws each streak over one whole frame, from this frame to the next. The slider spans 0 to 360 degrees; typed values and keyframes reach 0 to 720 degrees.")
            }

        }

        SliderField {
            id: shutterAngleSlider

            minimumValue: 0
            maximumValue: 360
            typedMinimum: 0
            typedMaximum: 720
            decimals: 1
            suffix: qsTr(' °')
            onValueChanged: updateFilter('shutter_angle', value, shutterAngleKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: shutterAngleSlider.value = defaults[3]
        }

        Shotcut.KeyframesButton {
            id: shutterAngleKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'shutter_angle', shutterAngleSlider.value);
            }
        }

        Label {
            text: qsTr('Shutter Phase')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("When the shutter opens, in degrees of a frame after the frame's time.")
            }

        }

        SliderField {
            id: shutterPhaseSlider

            minimumValue: -360
            maximumValue: 360
            typedMinimum: -360
            typedMaximum: 360
            decimals: 1
            suffix: qsTr(' °')
            onValueChanged: updateFilter('shutter_phase', value, shutterPhaseKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: shutterPhaseSlider.value = defaults[4]
        }

        Shotcut.KeyframesButton {
            id: shutterPhaseKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'shutter_phase', shutterPhaseSlider.value);
            }
        }

        Item {
            Layout.fillHeight: true
        }

    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }

}
