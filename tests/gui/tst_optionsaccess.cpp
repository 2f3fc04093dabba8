// The options dialog's settings that do nothing on Linux (the Win9x access
// methods, the Windows error boxes): not shown, and their stored values written
// back as they were when the options are saved.
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "common/Platform.h"
#include "settings/Options.h"
#include "ui/OptionsDialog.h"

namespace {

class TYesMessages : public IMessages {
 public:
  TMsgResult Show(TMsgKind, TMsgButtons, const std::string&, const std::string&) override {
    return TMsgResult::Yes;
  }
};

}  // namespace

class TestOptionsAccess : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir ConfigHome;
  TYesMessages Messages;

 private slots:
  void initTestCase() {
    QVERIFY(ConfigHome.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome.path()));
    SetMessages(&Messages);
  }
  void cleanupTestCase() { SetMessages(nullptr); }

  void windowsSettingsAreHiddenAndKept() {
    // Values other than the defaults, as a store written elsewhere may hold them.
    TOptions stored;
    stored.UseINT13 = false;
    stored.UseINT13EXT = true;
    stored.UseINT25 = false;
    stored.EnableWinErrorMsg = false;
    stored.SaveToRegistry();

    TOptions options;
    QVERIFY(options.LoadFromRegistry());
    TOptionsDialog dialog(options);
    dialog.PageControl1->setCurrentWidget(dialog.TabSheet1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (QWidget* hidden : {static_cast<QWidget*>(dialog.GroupBoxPhysical9X),
                            static_cast<QWidget*>(dialog.GroupBoxLogical9X),
                            static_cast<QWidget*>(dialog.CheckBoxUserINT13),
                            static_cast<QWidget*>(dialog.CheckBoxUserINT25),
                            static_cast<QWidget*>(dialog.CheckBoxEnableWinErrorMsg)})
      QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
    // The tab keeps what does apply here.
    QVERIFY(dialog.CheckBoxEnableCache->isVisible());

    // Saving the options changes what was changed and nothing else.
    dialog.CheckBoxEnableCache->setChecked(!options.EnableCache);
    dialog.ButtonSave->click();
    TOptions loaded;
    QVERIFY(loaded.LoadFromRegistry());
    QCOMPARE(loaded.EnableCache, !stored.EnableCache);
    QCOMPARE(loaded.UseINT13, false);
    QCOMPARE(loaded.UseINT13EXT, true);
    QCOMPARE(loaded.UseINT25, false);
    QCOMPARE(loaded.EnableWinErrorMsg, false);
  }
};

QTEST_MAIN(TestOptionsAccess)
#include "tst_optionsaccess.moc"
