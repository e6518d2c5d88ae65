#pragma once
// The application's string table, looked up by resource number.

#include <QString>

// The string numbered id, or an empty string when there is none.
QString LoadResourceString(int id);
