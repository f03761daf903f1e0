#pragma once

// The dialogs that request a member's statement: pick one of the members who have records of
// that kind, and the statement is written in the background.

class QWidget;

namespace kivora {

void showStatementDialog(QWidget* window); // shares
void showSavingsStatementDialog(QWidget* window);
void showSalaryStatementDialog(QWidget* window);
void showBusinessStatementDialog(QWidget* window);

} // namespace kivora
