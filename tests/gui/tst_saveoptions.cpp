// "Write a recovery report" and "Restore file dates" in the window: set in the
// options dialog, honoured when the list's selection is saved from "Root", from
// the search hits and from "Lost", over images made with mkfs.fat and mtools.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "settings/KeyStore.h"
#include "settings/Options.h"
#include "support/CliRun.h"
#include "support/GuiTestSupport.h"
#include "support/LocalTime.h"
#include "support/MtoolsImage.h"
#include "ui/DirSelectDialog.h"
#include "ui/FileListView.h"
#include "ui/FindDialog.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/OptionsDialog.h"
#include "ui/RangeDialogs.h"

namespace {

struct TDates {
  std::string Modified;
  std::string Accessed;
};

TDates DatesOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {LocalIso(info.st_mtime), LocalIso(info.st_atime)};
}

/// Answers every modal widget that shows up while it lives: the destination
/// dialog with `Destination`, message boxes with their first button (noted).
class TSaveAnswerer : public QObject {
 public:
  explicit TSaveAnswerer(QString destination) : Destination(std::move(destination)) {
    connect(&Timer, &QTimer::timeout, this, [this]() {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      if (auto* dialog = qobject_cast<TDirSelectDialog*>(modal)) {
        ReadModes.push_back(dialog->ComboBoxFAT->currentText().toStdString());
        dialog->SelectFolder(Destination);
        dialog->Button1->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Messages << box->text();
        if (!box->buttons().isEmpty()) box->buttons().first()->click();
      }
    });
    Timer.start(30);
  }

  QStringList Messages;
  /// The read modes the destination dialogs were confirmed with.
  std::vector<std::string> ReadModes;

 private:
  QString Destination;
  QTimer Timer;
};

/// The report files in `folder`.
QStringList Reports(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("recovery-report-*.json")}, QDir::Files);
}

}  // namespace

class TestSaveOptions : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TMtoolsImage> Image;
  int HostFiles = 0;
  QTemporaryDir Config;

  /// Copies `size` pattern bytes to `dosPath` with the modification time `when` (local).
  void Put(TMtoolsImage& image, const std::string& dosPath, size_t size, const std::string& when) {
    const std::string host = image.Folder + "/host" + std::to_string(++HostFiles);
    const std::vector<uint8_t> data = PatternBytes(size, static_cast<uint32_t>(HostFiles));
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size());
    QCOMPARE(RunProgram({"touch", "-d", when, host}), 0);
    QVERIFY2(image.RunTool({"mcopy", "-m", host, "::" + dosPath}), image.LastError.c_str());
  }

  /// Sets the 16-bit word at `offset` of the directory entry `shortName` ("HELLO   TXT").
  static void PatchEntry(const std::string& imagePath, const std::string& shortName, size_t offset,
                         uint16_t value) {
    std::fstream f(imagePath, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find(shortName);
    QVERIFY(at != std::string::npos);
    const char word[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    f.clear();
    f.seekp(static_cast<std::streamoff>(at + offset));
    f.write(word, 2);
  }

  /// Turns both options on through the window's options command, as a user does.
  static void TurnOptionsOn(TMainForm& form) {
    bool seen = false;
    GuiTest::WhenModalShows([&](QWidget* modal) {
      auto* dialog = qobject_cast<TOptionsDialog*>(modal);
      if (dialog == nullptr) return;
      seen = true;
      auto* report = dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxWriteReport"));
      auto* dates = dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxRestoreDates"));
      QVERIFY(report && dates);
      QVERIFY(!report->isChecked() && !dates->isChecked());
      QCOMPARE(report->text(), QStringLiteral("Write a recovery report"));
      QCOMPARE(dates->text(), QStringLiteral("Restore file dates"));
      report->click();
      dates->click();
      dialog->OKBtn->click();
    });
    form.Action(QStringLiteral("MenuOptions"))->trigger();
    QVERIFY(seen);
    QVERIFY(form.Options->WriteReport && form.Options->RestoreDates);
  }

  static void ShowNode(TMainForm& form, TTreeNodeId id) {
    QTreeWidgetItem* node = TFolderTree::Item(id);
    form.TreeView->setCurrentItem(node);
    QTRY_COMPARE_WITH_TIMEOUT(form.CurrentNode, node, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(form.TreeChangeCount, 0, 10000);
  }

  /// Saves everything the list shows into `destination`; the read modes chosen
  /// go to `readModes`.
  static void SaveAll(TMainForm& form, const QString& destination,
                      std::vector<std::string>* readModes = nullptr) {
    form.MenuSelectAllClick();
    QVERIFY(form.ListView1->SelCount() > 0);
    TSaveAnswerer answerer(destination);
    form.MenuSaveToClick();
    QVERIFY(form.isEnabled());
    QVERIFY2(answerer.Messages.isEmpty(), qPrintable(answerer.Messages.join(QLatin1Char('\n'))));
    if (readModes) *readModes = answerer.ReadModes;
  }

  /// Every file below `destination` (the report aside) has one saved item in the
  /// report, whose SHA-256 is that of the file's bytes and whose read mode is one
  /// the destination dialog was confirmed with (unless `readModes` is empty).
  static nlohmann::json CheckReport(const QString& destination,
                                    const std::vector<std::string>& readModes) {
    const QStringList reports = Reports(destination);
    [&]() { QCOMPARE(reports.size(), 1); }();
    if (reports.size() != 1) return {};
    const std::string path = (destination + QLatin1Char('/') + reports.first()).toStdString();
    const nlohmann::json document = nlohmann::json::parse(ReadWholeFile(path), nullptr, false);
    [&]() {
      QVERIFY(!document.is_discarded());
      QVERIFY(!document["started"].get<std::string>().empty());
      QVERIFY(document["source"].get<std::string>().find("disk.img") != std::string::npos);
      size_t files = 0;
      for (const auto& [relative, content] : TreeSnapshot(destination.toStdString()))
        files += content != "<dir>" && relative.rfind("recovery-report-", 0) != 0;
      QCOMPARE(document["items"].size(), files);
      for (const auto& item : document["items"]) {
        QCOMPARE(item["status"].get<std::string>(), std::string("saved"));
        const std::string mode = item["read_mode"];
        QVERIFY2(readModes.empty() ||
                     std::find(readModes.begin(), readModes.end(), mode) != readModes.end(),
                 mode.c_str());
        const std::string bytes = ReadWholeFile(item["destination"]);
        QCOMPARE(item["size"].get<size_t>(), bytes.size());
        QCOMPARE("sha256 " + item["sha256"].get<std::string>(),
                 Digest(bytes).substr(Digest(bytes).find("sha256")));
      }
    }();
    return document;
  }

 private slots:
  void initTestCase() {
    if (!TMtoolsImage::Available()) QSKIP("mkfs.fat and mtools are not installed");
    // A settings store of its own: the other window tests must not see the options on.
    qputenv("XDG_CONFIG_HOME", Config.path().toLocal8Bit());
    // FAT keeps local time: the image is written and read in one known zone.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    Image = std::make_unique<TMtoolsImage>();
    QVERIFY2(Image->Create(8000, 16, 2, "DATES"), Image->LastError.c_str());
    QVERIFY(Image->MakeDir("/DOCS"));
    Put(*Image, "/HELLO.TXT", 1000, "2010-01-01 00:00:00");
    Put(*Image, "/DOCS/Summer report.bin", 70001, "2015-07-14 13:45:08");
    Put(*Image, "/GONE.TXT", 5000, "2012-05-06 07:08:10");
    QVERIFY(Image->Delete("/GONE.TXT"));
    // A last-access date apart from the modification date: 2016-03-04.
    PatchEntry(Image->ImagePath, "HELLO   TXT", 18, ((2016 - 1980) << 9) | (3 << 5) | 4);
    // The folder's entry gets a date of its own: 2013-01-02.
    PatchEntry(Image->ImagePath, "DOCS       ", 24, ((2013 - 1980) << 9) | (1 << 5) | 2);
  }

  void cleanup() {
    AppOptions().WriteReport = false;
    AppOptions().RestoreDates = false;
  }

  void optionsAreOffByDefaultAndStored() {
    const TOptions defaults;
    QVERIFY(!defaults.WriteReport);
    QVERIFY(!defaults.RestoreDates);
    TOptions options;
    TOptionsDialog dialog(options);
    dialog.findChild<QCheckBox*>(QStringLiteral("CheckBoxWriteReport"))->setChecked(true);
    dialog.ApplyToOptions();
    QVERIFY(options.WriteReport);
    QVERIFY(!options.RestoreDates);
    QVERIFY(options.SaveToRegistry());
    TOptions loaded;
    QVERIFY(loaded.LoadFromRegistry());
    QVERIFY(loaded.WriteReport);
    QVERIFY(!loaded.RestoreDates);
    TOptionsDialog again(loaded);
    QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("CheckBoxWriteReport"))->isChecked());
    QVERIFY(!again.findChild<QCheckBox*>(QStringLiteral("CheckBoxRestoreDates"))->isChecked());
    QVERIFY(QFile::remove(QString::fromStdString(TKeyStore::SettingsPath())));
  }

  void savingRootWritesTheReportAndRestoresTheDates() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->RootNode != 0, 20000);
    TurnOptionsOn(*form);
    ShowNode(*form, form->TreeView->RootNode);
    QTemporaryDir destination;
    std::vector<std::string> modes;
    SaveAll(*form, destination.path(), &modes);
    const std::string root = destination.path().toStdString() + "/";
    // Dates first: reading the files for the report check moves their access times.
    const TDates hello = DatesOf(root + "HELLO.TXT");
    QCOMPARE(hello.Modified, std::string("2010-01-01T00:00:00"));
    QCOMPARE(hello.Accessed, std::string("2016-03-04T00:00:00"));
    QCOMPARE(DatesOf(root + "DOCS/Summer report.bin").Modified, std::string("2015-07-14T13:45:08"));
    // The folder's date is set after its files were written into it.
    QCOMPARE(DatesOf(root + "DOCS").Modified.substr(0, 10), std::string("2013-01-02"));
    const nlohmann::json report = CheckReport(destination.path(), modes);
    QCOMPARE(report["items"].size(), size_t(2));
    QCOMPARE(report["drive"].get<std::string>(), std::string("DATES"));
  }

  void savingSearchHitsWritesTheReportAndRestoresTheDates() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2, 20000);
    TurnOptionsOn(*form);
    GuiTest::Search(*form, QStringLiteral("*.txt"));
    QTemporaryDir destination;
    SaveAll(*form, destination.path());
    const std::string root = destination.path().toStdString() + "/";
    QCOMPARE(DatesOf(root + "HELLO.TXT").Modified, std::string("2010-01-01T00:00:00"));
    QCOMPARE(DatesOf(root + "_ONE.TXT").Modified, std::string("2012-05-06T07:08:10"));
    const nlohmann::json report = CheckReport(destination.path(), {});
    QCOMPARE(report["items"].size(), size_t(2));
    // Each hit names the way it was really read: the deleted one by the free
    // clusters after its first (and so whole), the live one through FAT 1.
    const std::vector<uint8_t> gone = PatternBytes(5000, 3);
    QCOMPARE(ReadWholeFile(root + "_ONE.TXT"), std::string(gone.begin(), gone.end()));
    for (const auto& item : report["items"]) {
      const bool deleted =
          item["source_path"].get<std::string>().find("_ONE.TXT") != std::string::npos;
      QCOMPARE(item["read_mode"].get<std::string>(),
               std::string(deleted ? "free clusters" : "FAT 1"));
    }
  }

  void savingLostDataWritesTheReportAndRestoresTheDates() {
    TMtoolsImage image;
    QVERIFY(image.Create(1440, 12, 1, "LOSTDATA"));
    QVERIFY(image.MakeDir("/PHOTOS"));
    Put(image, "/PHOTOS/A.TXT", 3000, "2011-02-03 04:05:06");
    // A quick format writes a new boot sector, FATs and root, and leaves the data.
    QCOMPARE(RunProgram({"mkfs.fat", "-F", "12", "-i", "12345679", image.ImagePath}), 0);
    auto form = GuiTest::OpenMainForm({QString::fromStdString(image.ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2, 20000);
    TurnOptionsOn(*form);
    GuiTest::WhenModalShows([](QWidget* modal) {
      if (auto* dialog = qobject_cast<TClusterDialog*>(modal)) dialog->OKBtn->click();
    });
    form->MenuFindLostDataClick();
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentNode, TFolderTree::Item(form->TreeView->LostNode),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(form->TreeChangeCount, 0, 10000);
    QTemporaryDir destination;
    std::vector<std::string> modes;
    SaveAll(*form, destination.path(), &modes);
    // The lost folder keeps its entries: A.TXT somewhere below carries its date.
    QString found;
    for (const auto& [relative, content] : TreeSnapshot(destination.path().toStdString()))
      if (relative == "A.TXT" ||
          QString::fromStdString(relative).endsWith(QStringLiteral("/A.TXT")))
        found = QString::fromStdString(relative);
    QVERIFY2(!found.isEmpty(), "A.TXT was not saved");
    QCOMPARE(DatesOf((destination.path() + QLatin1Char('/') + found).toStdString()).Modified,
             std::string("2011-02-03T04:05:06"));
    CheckReport(destination.path(), modes);
  }

  void withTheOptionsOffNothingChanges() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->RootNode != 0, 20000);
    ShowNode(*form, form->TreeView->RootNode);
    QTemporaryDir destination;
    SaveAll(*form, destination.path());
    QVERIFY(Reports(destination.path()).isEmpty());
    QVERIFY(DatesOf(destination.path().toStdString() + "/HELLO.TXT").Modified >=
            LocalIso(std::time(nullptr) - 3600));
  }
};

QTEST_MAIN(TestSaveOptions)
#include "tst_saveoptions.moc"
