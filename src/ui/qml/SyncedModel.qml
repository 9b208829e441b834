import QtQuick

// A list model that follows an array of rows by key, changing rows in place, so
// delegates (and the focus or hover they hold) survive every refresh.
ListModel {
    id: synced

    property var rows: []
    property string key: "id"

    onRowsChanged: sync()
    Component.onCompleted: sync()

    function sync() {
        const keys = rows.map(row => row[key]);
        for (let i = count - 1; i >= 0; --i) {
            if (keys.indexOf(get(i)[key]) < 0)
                remove(i);
        }
        for (let i = 0; i < rows.length; ++i) {
            let j = i;
            while (j < count && get(j)[key] !== keys[i])
                ++j;
            if (j === count) {
                insert(i, rows[i]);
            } else {
                if (j !== i)
                    move(j, i, 1);
                set(i, rows[i]);
            }
        }
    }
}
