import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// One radio entry per language, each in its own name; choosing one switches the
// language and goes back at once.
Page {
    id: page

    signal backRequested()

    objectName: "languagePage"
    title: Theme.t("settings.language")
    background: null

    header: TitleBar {
        title: page.title
        onBack: page.backRequested()
    }

    ListView {
        id: list
        anchors.fill: parent
        anchors.topMargin: 8
        model: Panel.languages
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: true
        focus: true
        currentIndex: Math.max(0, Panel.languages.findIndex(l => l.code === Panel.lang))
        ScrollBar.vertical: ScrollBar { }
        delegate: RadioDelegate {
            id: entry
            required property var modelData
            required property int index
            objectName: "language_" + modelData.code
            width: Math.min(ListView.view.width, 760)
            x: (ListView.view.width - width) / 2
            text: modelData.name
            checked: modelData.code === Panel.lang
            focusPolicy: Qt.StrongFocus
            Accessible.name: modelData.name
            Accessible.onPressAction: clicked()
            onClicked: {
                checked = Qt.binding(() => modelData.code === Panel.lang);
                Panel.setLang(modelData.code);
                page.backRequested();
            }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }
}
