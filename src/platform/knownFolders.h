#pragma once

#include <QString>

// The user's Downloads folder; "" when the platform reports none.
QString downloadsFolder();
// The folder for this application's own documents.
QString applicationDocumentsFolder();
