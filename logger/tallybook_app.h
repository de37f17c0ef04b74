#pragma once
// What the data logger sets once for the whole application: its name and the icon that every one
// of its windows shows in its title bar and in the task switcher.
#include <QIcon>

namespace talvern::logger {

// The data logger's icon.
QIcon ProgramIcon();

// Run once, right after the application object is made.
void SetUpApplication();

}  // namespace talvern::logger
