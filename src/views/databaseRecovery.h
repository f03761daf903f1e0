#pragma once

// The message shown when the local database server refused to start on its damaged data folder, with the
// way to recover it from the program.

#include <QString>

class QWidget;

namespace kivora {

// "Database Damaged": `text` (what is damaged and how to recover) with "Recover" beside "OK" when the
// bundled server's program is at hand. "Recover" asks first, saying what recovery does; on "Yes" the
// server's recovery runs off the event thread on the data folder, and its report ("Database Recovered")
// or why it failed ("Database Not Recovered") is shown, then how to start again.
void ShowDatabaseDamaged(QWidget* window, const QString& text);

} // namespace kivora
