.pragma library

// The symbols of the window, by the names the QML uses, as ligatures of the
// Material Icons font (Debian: fonts-material-design-icons-iconfont).
var family = "Material Icons";

var names = {
    "settings": "settings",
    "plus-circle": "add_circle",
    "plus-circle-outline": "add_circle_outline",
    "minus-circle": "remove_circle",
    "laptop": "laptop",
    "lock": "lock",
    "arrow-right-circle-outline": "arrow_circle_right",
    "upload-outline": "file_upload",
    "download-outline": "file_download",
    "image-outline": "image",
    "video-outline": "videocam",
    "file-pdf-outline": "picture_as_pdf",
    "folder-zip-outline": "folder_zip",
    "file-outline": "insert_drive_file",
    "folder": "folder",
    "folder-outline": "folder_open",
    "share-variant-outline": "share",
    "delete-outline": "delete_outline",
    "inbox-arrow-down-outline": "move_to_inbox",
    "devices": "devices",
    "monitor": "computer",
    "web": "language",
    "chevron-right": "chevron_right",
    "image-multiple-outline": "photo_library",
    "close-circle-outline": "cancel",
    "arrow-left": "arrow_back"
};

function glyph(name) {
    return names[name] || "";
}
