// Checks shared by the dialog tests.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <cstddef>

#include "ui/dialogs/dialog_table.h"

namespace twtest {

// Every control of a table is there under its name, with its caption.
template <std::size_t N>
void CheckTable(QWidget& Dialog, const tw::TDialogControl (&Table)[N]) {
    for (const tw::TDialogControl& C : Table) {
        QWidget* W = Dialog.findChild<QWidget*>(C.Name);
        ASSERT_NE(W, nullptr) << C.Name;
        if (!*C.Caption) continue;
        if (auto* L = qobject_cast<QLabel*>(W)) EXPECT_EQ(L->text(), C.Caption) << C.Name;
        if (auto* B = qobject_cast<QAbstractButton*>(W)) EXPECT_EQ(B->text(), C.Caption) << C.Name;
    }
}

}  // namespace twtest
