#pragma once
// Helpers shared by the window tests: the geometry the templates give for a font, answering a
// modal window that a call opens, and finding a menu item.

#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTest>
#include <QTimer>

// Dialog units to pixels for a font, worked out here independently of the application's helper:
// the average width of A-Z a-z and the line height, each unit rounded to nearest.
struct PixelsPerUnit {
    explicit PixelsPerUnit(const QFont &font) {
        const QFontMetrics metrics(font);
        const QString letters =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        x = qRound(metrics.horizontalAdvance(letters) / 52.0);
        y = metrics.height();
    }
    QRect operator()(int left, int top, int width, int height) const {
        return {qRound(left * x / 4.0), qRound(top * y / 8.0), qRound(width * x / 4.0),
                qRound(height * y / 8.0)};
    }
    int x;
    int y;
};

// Calls open(), which runs a modal window; once a window of type Modal is the active modal
// widget, answer(window) runs and must close it (else the test fails and the window is rejected
// five seconds later). False when no such window appeared within five seconds.
template <typename Modal>
bool AnswerModal(const std::function<void()> &open, const std::function<void(Modal *)> &answer) {
    bool appeared = false;
    QObject scope; // cancels the pending check if open() returns without a modal window
    QTimer::singleShot(0, &scope, [&] {
        Modal *modal = nullptr;
        appeared = QTest::qWaitFor(
            [&] { return (modal = dynamic_cast<Modal *>(QApplication::activeModalWidget())); },
            5000);
        if (!appeared)
            return;
        QTimer::singleShot(5000, modal, [modal] {
            ADD_FAILURE() << "the modal window stayed open";
            modal->reject();
        });
        answer(modal);
    });
    open();
    return appeared;
}

// The action of menu whose text is text, or null.
inline QAction *FindAction(const QMenu *menu, const QString &text) {
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}
