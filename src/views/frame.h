#pragma once

// The frame of every working screen: sidebar, header with the clock, footer, contact screen.

#include "models/objectid.h"
#include "views/navigation.h"

#include <QString>

class QWidget;

namespace kivora {

QWidget* Sidebar(QWidget* window, const Navigation& navigation, const ObjectId& userID);
QWidget* Header(QWidget* window, const QString& page);
QWidget* Footer(QWidget* window);
QWidget* ContactView(QWidget* window);

} // namespace kivora
