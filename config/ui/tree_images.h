#pragma once
#include <QIcon>

namespace talvern::setbench {
// The eight 16x16 images of the device tree, drawn once (index as in the store's kImage...).
QIcon TreeImage(int index);
}  // namespace talvern::setbench
