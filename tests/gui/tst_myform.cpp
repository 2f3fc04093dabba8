// The skinned dialog base: title buttons, hidden buttons and caption changes.
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "ui/MyForm.h"

// Drives a form directly with synthetic mouse events and reads its hit rectangles, window state,
// rendered pixels and sprite pointer. Each slot builds its own form, so no state passes between
// them and they can run in any order.
class TestMyForm : public QObject {
  Q_OBJECT

 private slots:
  void closeButtonEndsModalShowAsCancel() {
    TMyForm form;
    form.resize(300, 200);
    // Queued before exec() because that call blocks: the zero timer fires once the dialog's own
    // event loop runs. If the click did not end the loop, the test would hang here.
    QTimer::singleShot(0, &form, [&form]() {
      QTest::mouseClick(&form, Qt::LeftButton, {}, form.CloseRect.center());
    });
    QCOMPARE(form.exec(), int(QDialog::Rejected));
  }

  void hiddenButtonsNeitherActNorDrag() {
    TMyForm form;
    form.resize(300, 200);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QPoint before = form.pos();
    QCOMPARE(form.HitTest(form.MinRect.center()), TMyForm::HitMinButton);
    QCOMPARE(form.HitTest(form.MaxRect.center()), TMyForm::HitMaxButton);
    // The press starts on a spot that still hit-tests as a button, so moving by (-40, 30) must
    // leave the form where it was.
    QTest::mousePress(&form, Qt::LeftButton, {}, form.MinRect.center());
    QTest::mouseMove(&form, form.MinRect.center() + QPoint(-40, 30));
    QTest::mouseRelease(&form, Qt::LeftButton, {}, form.MinRect.center() + QPoint(-40, 30));
    QTest::mouseClick(&form, Qt::LeftButton, {}, form.MaxRect.center());
    QVERIFY(form.isVisible());
    QCOMPARE(form.pos(), before);
    QVERIFY(!(form.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)));
  }

  void hitRectanglesFollowTheWidth() {
    TMyForm form;
    form.resize(300, 200);
    // Qt holds back the resize event of a widget not yet shown, so the rectangles are recomputed
    // by hand.
    form.UpdateButtonRects();
    QCOMPARE(form.CloseRect, QRect(300 - 2 - 21 + 2, 4, 23, 17));
    form.resize(400, 200);
    form.UpdateButtonRects();
    // The left edge stays 21 pixels from the right border: 279 at width 300, 379 at width 400.
    QCOMPARE(form.CloseRect.left(), 400 - 21);
    QCOMPARE(form.HitTest(QPoint(40, 10)), TMyForm::HitCaption);
    QCOMPARE(form.HitTest(QPoint(40, 100)), TMyForm::HitClient);
  }

  void captionChangeRedrawsTheTitle() {
    TMyForm form;
    form.resize(320, 120);
    form.setWindowTitle(QStringLiteral("First"));
    const QImage first = form.grab().toImage();
    form.setWindowTitle(QStringLiteral("Another caption"));
    const QImage second = form.grab().toImage();
    QVERIFY(first.copy(0, 0, 320, 28) != second.copy(0, 0, 320, 28));
    // The client area does not depend on the caption.
    QCOMPARE(first.copy(0, 40, 320, 60), second.copy(0, 40, 320, 60));
  }

  void stylesChooseTheirSprites() {
    TMyForm form;
    // Addresses are compared, so each sprite function must return the same object on every call.
    QCOMPARE(form.TitleSprites, &TMyForm::MacSprites());
    form.SetTitleStyle(1);
    QCOMPARE(form.TitleSprites, &TMyForm::WinXPSprites());
    form.SetTitleStyle(7);
    QCOMPARE(form.TitleSprites, &TMyForm::WinXPSprites());
    form.SetTitleStyle(0);
    QCOMPARE(form.TitleSprites, &TMyForm::MacSprites());
  }
};

QTEST_MAIN(TestMyForm)
#include "tst_myform.moc"
