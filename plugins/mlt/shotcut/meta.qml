import QtQuick 2.0
import org.shotcut.qml 1.0

// The native MLT filter "fendrolith" in Shotcut's filter list. Values are in the effect's own
// units, as the filter takes them; the numeric ones keyframe. A curve in the Keyframes panel
// spans its slider's range (the parameter table's), beyond which typed keyframes may reach.
Metadata {
    type: Metadata.Filter
    name: qsTr("QV Fendrolith")
    keywords: qsTr('scatter twist streak shutter motion', 'search keywords for the QV Fendrolith video filter') + ' qv fendrolith'
    objectName: 'fendrolith'
    mlt_service: 'fendrolith'
    qml: 'ui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['scatter', 'right_twist', 'left_twist', 'shutter_angle', 'shutter_phase']
        parameters: [
            Parameter {
                name: qsTr('Scatter')
                property: 'scatter'
                isCurve: true
                minimum: 0
                maximum: 100
            },
            Parameter {
                name: qsTr('Right Twist')
                property: 'right_twist'
                isCurve: true
                minimum: -360
                maximum: 360
            },
            Parameter {
                name: qsTr('Left Twist')
                property: 'left_twist'
                isCurve: true
                minimum: -360
                maximum: 360
            },
            Parameter {
                name: qsTr('Shutter Angle')
                property: 'shutter_angle'
                isCurve: true
                minimum: 0
                maximum: 360
            },
            Parameter {
                name: qsTr('Shutter Phase')
                property: 'shutter_phase'
                isCurve: true
                minimum: -360
                maximum: 360
            }
        ]
    }
}
