// The options dialog, its font chooser and the mapping of stored fonts and
// colours onto the toolkit's.
#include "ui/OptionsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "common/Platform.h"
#include "common/Text.h"
#include "frontend/ApplyOptions.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/ItemPropertiesDialog.h"
#include "ui/MainForm.h"

namespace {

// Lets the user edit a TOptions in a tabbed dialog and converts stored fonts and colours to and
// from Qt's. FillControls copies the options into the controls once, at the end of construction,
// and nothing flows back until ApplyToOptions runs, either after OK or from the Save button. In
// between, the chosen font lives in SampleFont, which the font chooser, the sample panel and
// ApplyToOptions share. The dialog keeps a reference to the caller's options, so these must
// outlive it. OptionsCommand runs the whole path for the main form: dialog, applying the options,
// list font, refresh.
const char* const DefaultFontName = "MS Sans Serif";

// The length is passed explicitly, so a zero byte inside the text does not cut it short. Bytes
// that are not valid UTF-8 turn into replacement characters.
QString TextOf(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string Utf8Of(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace

// Starts from the application font and overrides just what the data specifies, so an empty record
// yields the application font unchanged. SetSampleFont does the reverse conversion.
QFont FontOfData(const TFontData& data) {
  QFont font = QApplication::font();
  // The default name counts as no choice of family, so the application's own family stays in use.
  if (!data.Name.empty() && data.Name != DefaultFontName)
    font.setFamilies({QString::fromStdString(data.Name)});
  // A negative height is a character height in pixels, and 72 points make an inch: -11 at 96
  // pixels per inch gives 11 * 72 / 96 = 8.25 points. Otherwise Size is used if positive, and
  // failing that the application's size remains.
  if (data.Height < 0 && data.PixelsPerInch > 0) {
    font.setPointSizeF(double(-data.Height) * 72.0 / double(data.PixelsPerInch));
  } else if (data.Size > 0) {
    font.setPointSize(data.Size);
  }
  return font;
}

QColor ColorOfData(uint32_t color) {
  // A top byte of FF marks a system colour, whose low byte selects a palette role: 0xFF000005
  // gives Base. These colours therefore follow the application's palette at the time of the call.
  if ((color & 0xFF000000u) == 0xFF000000u) {
    const QPalette palette = QApplication::palette();
    switch (color & 0xFF) {
      case 1:
      case 4:
      case 15:
        return palette.color(QPalette::Button);
      case 5:
        return palette.color(QPalette::Base);
      case 7:
      case 9:
      case 18:
        return palette.color(QPalette::ButtonText);
      case 13:
        return palette.color(QPalette::Highlight);
      case 14:
        return palette.color(QPalette::HighlightedText);
      case 16:
        return palette.color(QPalette::Dark);
      case 17:
        return palette.color(QPalette::Disabled, QPalette::Text);
      case 20:
        return palette.color(QPalette::Light);
      case 23:
        return palette.color(QPalette::ToolTipText);
      case 24:
        return palette.color(QPalette::ToolTipBase);
      default:
        return palette.color(QPalette::Text);  // 8, window text, and the rest
    }
  }
  // Red sits in the lowest byte and blue in the third, the reverse of Qt's own order: 0x00FF8000
  // gives red 0, green 128, blue 255. The top byte is ignored here.
  return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

// --- Font chooser

TFontPickDialog::TFontPickDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FontDialog1"));
  setWindowTitle(tr("Font"));
  ComboFamily = new QFontComboBox(this);
  ComboFamily->setObjectName(QStringLiteral("ComboFamily"));
  ComboSize = new QComboBox(this);
  ComboSize->setObjectName(QStringLiteral("ComboSize"));
  // Each size is also stored as item data, which SelectedFont reads back. The list must stay
  // without gaps, because SetFont computes the index as the size minus MinPoints.
  for (int size = MinPoints; size <= MaxPoints; ++size)
    ComboSize->addItem(QString::number(size), size);
  Sample = new QLabel(QStringLiteral("AaBbYyZz"), this);
  Sample->setAlignment(Qt::AlignCenter);
  Sample->setMinimumHeight(48);
  Sample->setFrameShape(QFrame::StyledPanel);
  Sample->setStyleSheet(QStringLiteral("background: white;"));
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  // A focused auto-default button would take over the Enter key; with this off, OK remains the
  // default button.
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Both connections come after the sizes are added and Sample exists. The first item added to an
  // empty combo box already changes its index, which would otherwise call UpdateSample during the
  // setup.
  connect(ComboFamily, &QFontComboBox::currentFontChanged, this, &TFontPickDialog::UpdateSample);
  connect(ComboSize, &QComboBox::currentIndexChanged, this, &TFontPickDialog::UpdateSample);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Font:"), this), 0, 0);
  grid->addWidget(ComboFamily, 0, 1);
  grid->addWidget(new QLabel(tr("Size:"), this), 1, 0);
  grid->addWidget(ComboSize, 1, 1);
  grid->addWidget(new QLabel(tr("Sample:"), this), 2, 0, Qt::AlignTop);
  grid->addWidget(Sample, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
}

void TFontPickDialog::SetFont(const QFont& font) {
  ComboFamily->setCurrentFont(font);
  // The size is rounded to whole points and forced into the offered range, so 8.25 selects 8. A
  // font sized in pixels reports -1 points and ends up at MinPoints.
  const int points = std::clamp(int(std::lround(font.pointSizeF())), MinPoints, MaxPoints);
  ComboSize->setCurrentIndex(points - MinPoints);
  // The combo boxes signal only real changes, so setting values they already hold would leave the
  // sample as it was without this call.
  UpdateSample();
}

// The combo box for the family knows nothing of the chosen size, so the size is put in from the
// data of the other one.
QFont TFontPickDialog::SelectedFont() const {
  QFont font = ComboFamily->currentFont();
  font.setPointSize(ComboSize->currentData().toInt());
  return font;
}

void TFontPickDialog::UpdateSample() {
  Sample->setFont(SelectedFont());
}

// --- Options dialog

TOptionsDialog::TOptionsDialog(TOptions& options, QWidget* parent)
    : TMyForm(parent), Options(options) {
  setObjectName(QStringLiteral("OptionsDialog"));
  setWindowTitle(tr("Options"));
  SetTitleStyle(2);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));

  // Display
  TabSheet2 = new QWidget(PageControl1);
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  auto* fileList = new QGroupBox(tr("File list"), TabSheet2);
  EditFont = new QLineEdit(fileList);
  EditFont->setObjectName(QStringLiteral("EditFont"));
  // The field merely displays the family name. It changes through SetSampleFont, and
  // ApplyToOptions stores SampleFont rather than this text.
  EditFont->setReadOnly(true);
  ButtonSelectFont = new QPushButton(tr("S&elect..."), fileList);
  ButtonSelectFont->setObjectName(QStringLiteral("ButtonSelectFont"));
  ButtonSelectFont->setAutoDefault(false);
  PanelSample = new QLabel(QStringLiteral("AaBbYyZz"), fileList);
  PanelSample->setObjectName(QStringLiteral("PanelSample"));
  PanelSample->setAlignment(Qt::AlignCenter);
  PanelSample->setMinimumHeight(44);
  PanelSample->setFrameShape(QFrame::StyledPanel);
  auto* displayGrid = new QGridLayout(fileList);
  displayGrid->addWidget(new QLabel(tr("Font:"), fileList), 0, 0);
  displayGrid->addWidget(EditFont, 0, 1);
  displayGrid->addWidget(ButtonSelectFont, 0, 2);
  displayGrid->addWidget(new QLabel(tr("Sample:"), fileList), 1, 0, Qt::AlignTop);
  displayGrid->addWidget(PanelSample, 1, 1, 1, 2);
  displayGrid->setColumnStretch(1, 1);
  auto* displayLayout = new QVBoxLayout(TabSheet2);
  displayLayout->addWidget(fileList);
  displayLayout->addStretch();
  connect(ButtonSelectFont, &QPushButton::clicked, this, &TOptionsDialog::ButtonSelectFontClick);

  // Files
  TabSheet3 = new QWidget(PageControl1);
  TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
  auto* deleted = new QGroupBox(tr("Deleted character"), TabSheet3);
  // Both radio buttons have the same parent, which makes them exclusive: checking one clears the
  // other. FillControls relies on this and checks just one.
  RadioButtonCharAnsi = new QRadioButton(tr("1 Byte (Ansi):"), deleted);
  RadioButtonCharAnsi->setObjectName(QStringLiteral("RadioButtonCharAnsi"));
  RadioButtonCharMultibyte = new QRadioButton(tr("2 Byte (multi-byte):"), deleted);
  RadioButtonCharMultibyte->setObjectName(QStringLiteral("RadioButtonCharMultibyte"));
  EditDeletedCharAnsi = new QLineEdit(deleted);
  EditDeletedCharAnsi->setObjectName(QStringLiteral("EditDeletedCharAnsi"));
  // The limit counts UTF-16 units, not stored bytes: one unit can become up to three bytes when
  // ApplyToOptions converts the text to UTF-8.
  EditDeletedCharAnsi->setMaxLength(1);
  EditDeletedCharAnsi->setFixedWidth(48);
  EditDeletedCharMultibyte = new QLineEdit(deleted);
  EditDeletedCharMultibyte->setObjectName(QStringLiteral("EditDeletedCharMultibyte"));
  EditDeletedCharMultibyte->setMaxLength(2);
  EditDeletedCharMultibyte->setFixedWidth(48);
  auto* deletedGrid = new QGridLayout(deleted);
  deletedGrid->addWidget(RadioButtonCharAnsi, 0, 0);
  deletedGrid->addWidget(EditDeletedCharAnsi, 0, 1);
  deletedGrid->addWidget(RadioButtonCharMultibyte, 1, 0);
  deletedGrid->addWidget(EditDeletedCharMultibyte, 1, 1);
  deletedGrid->setColumnStretch(2, 1);
  auto* lost = new QGroupBox(tr("Lost files"), TabSheet3);
  CheckBoxFindLostFiles = new QCheckBox(tr("Find lost files"), lost);
  CheckBoxFindLostFiles->setObjectName(QStringLiteral("CheckBoxFindLostFiles"));
  auto* lostNote = new QLabel(tr("(files not referenced from a directory)"), lost);
  lostNote->setStyleSheet(QStringLiteral("color: rgb(90, 100, 120);"));
  EditLostDefaultSize = new QLineEdit(lost);
  EditLostDefaultSize->setObjectName(QStringLiteral("EditLostDefaultSize"));
  EditLostDefaultSize->setFixedWidth(100);
  auto* lostGrid = new QGridLayout(lost);
  lostGrid->addWidget(CheckBoxFindLostFiles, 0, 0);
  lostGrid->addWidget(lostNote, 0, 1, 1, 2);
  lostGrid->addWidget(new QLabel(tr("Default file size:"), lost), 1, 0);
  lostGrid->addWidget(EditLostDefaultSize, 1, 1);
  lostGrid->setColumnStretch(2, 1);
  auto* shortNames = new QGroupBox(tr("Short names"), TabSheet3);
  ComboBoxCodePage = new QComboBox(shortNames);
  ComboBoxCodePage->setObjectName(QStringLiteral("ComboBoxCodePage"));
  // The number goes in as item data as well, so FillControls can find an entry and ApplyToOptions
  // can read it without parsing the translated label.
  for (int codePage : SupportedCodePages())
    ComboBoxCodePage->addItem(tr("DOS code page %1").arg(codePage), codePage);
  auto* shortGrid = new QGridLayout(shortNames);
  shortGrid->addWidget(new QLabel(tr("Code page:"), shortNames), 0, 0);
  shortGrid->addWidget(ComboBoxCodePage, 0, 1);
  shortGrid->setColumnStretch(2, 1);
  auto* saving = new QGroupBox(tr("Saving"), TabSheet3);
  CheckBoxWriteReport = new QCheckBox(tr("Write a recovery report"), saving);
  CheckBoxWriteReport->setObjectName(QStringLiteral("CheckBoxWriteReport"));
  CheckBoxWriteReport->setToolTip(
      tr("Beside the saved files: where each came from, how it was read and the SHA-256 of its "
         "bytes"));
  CheckBoxRestoreDates = new QCheckBox(tr("Restore file dates"), saving);
  CheckBoxRestoreDates->setObjectName(QStringLiteral("CheckBoxRestoreDates"));
  CheckBoxRestoreDates->setToolTip(tr("Saved files and folders get the dates of their entries"));
  auto* savingLayout = new QVBoxLayout(saving);
  savingLayout->addWidget(CheckBoxWriteReport);
  savingLayout->addWidget(CheckBoxRestoreDates);
  auto* filesLayout = new QVBoxLayout(TabSheet3);
  filesLayout->addWidget(deleted);
  filesLayout->addWidget(shortNames);
  filesLayout->addWidget(lost);
  filesLayout->addWidget(saving);
  filesLayout->addStretch();

  // Drive access
  TabSheet1 = new QWidget(PageControl1);
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  GroupBoxPhysical9X = new QGroupBox(tr("Physical drives (Win9x)"), TabSheet1);
  GroupBoxPhysical9X->setObjectName(QStringLiteral("GroupBoxPhysical9X"));
  CheckBoxUserINT13 = new QCheckBox(tr("Use BIOS services (INT13)"), GroupBoxPhysical9X);
  CheckBoxUserINT13->setObjectName(QStringLiteral("CheckBoxUserINT13"));
  CheckBoxUserINT13EXT =
      new QCheckBox(tr("Use BIOS services (INT13 Extensions)"), GroupBoxPhysical9X);
  CheckBoxUserINT13EXT->setObjectName(QStringLiteral("CheckBoxUserINT13EXT"));
  auto* physical = new QVBoxLayout(GroupBoxPhysical9X);
  physical->addWidget(CheckBoxUserINT13);
  physical->addWidget(CheckBoxUserINT13EXT);
  GroupBoxLogical9X = new QGroupBox(tr("Logical drives (Win9x)"), TabSheet1);
  GroupBoxLogical9X->setObjectName(QStringLiteral("GroupBoxLogical9X"));
  CheckBoxUserINT25 =
      new QCheckBox(tr("Use Windows 'absolute read' services (INT25) "), GroupBoxLogical9X);
  CheckBoxUserINT25->setObjectName(QStringLiteral("CheckBoxUserINT25"));
  auto* logical = new QVBoxLayout(GroupBoxLogical9X);
  logical->addWidget(CheckBoxUserINT25);
  CheckBoxEnableCache = new QCheckBox(tr("Enable read-ahead caching"), TabSheet1);
  CheckBoxEnableCache->setObjectName(QStringLiteral("CheckBoxEnableCache"));
  CheckBoxEnableWinErrorMsg = new QCheckBox(tr("Enable Windows serious error messages"), TabSheet1);
  CheckBoxEnableWinErrorMsg->setObjectName(QStringLiteral("CheckBoxEnableWinErrorMsg"));
  auto* accessLayout = new QVBoxLayout(TabSheet1);
  accessLayout->addWidget(GroupBoxPhysical9X);
  accessLayout->addWidget(GroupBoxLogical9X);
  accessLayout->addWidget(CheckBoxEnableCache);
  accessLayout->addWidget(CheckBoxEnableWinErrorMsg);
  accessLayout->addStretch();
  // The Win9x access methods and the Windows error boxes do not exist here: their
  // controls are not shown, and the stored values are written back as they were.
  GroupBoxPhysical9X->setVisible(false);
  GroupBoxLogical9X->setVisible(false);
  CheckBoxEnableWinErrorMsg->setVisible(false);

  PageControl1->addTab(TabSheet2, tr("Display"));
  PageControl1->addTab(TabSheet3, tr("Files"));
  PageControl1->addTab(TabSheet1, tr("Drive access"));
  PageControl1->setCurrentWidget(TabSheet2);

  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(tr("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setAutoDefault(false);
  ButtonSave = new QPushButton(tr("&Save"), this);
  ButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  ButtonSave->setAutoDefault(false);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonSave, &QPushButton::clicked, this, &TOptionsDialog::ButtonSaveClick);
  auto* buttons = new QVBoxLayout;
  buttons->addSpacing(22);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  buttons->addSpacing(12);
  buttons->addWidget(ButtonSave);
  buttons->addStretch();

  auto* layout = new QHBoxLayout(this);
  // These margins are added inside the contents margins that TMyForm sets, so the left edge of the
  // controls is at 2 + 12 = 14 and the top stays below the painted caption.
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(12);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(buttons);
  // With both frame metrics at 2 this asks for 433 by 300 pixels. It is a starting size, which the
  // layout can raise if the controls need more room.
  resize(389 + 2 * FrameX + 40, 250 + 28 + FrameY + 20);
  // This must stay after the creation of the controls, since it writes to controls on all three
  // tabs.
  FillControls();
}

void TOptionsDialog::FillControls() {
  CheckBoxUserINT13->setChecked(Options.UseINT13);
  CheckBoxUserINT13EXT->setChecked(Options.UseINT13EXT);
  CheckBoxUserINT25->setChecked(Options.UseINT25);
  CheckBoxEnableCache->setChecked(Options.EnableCache);
  CheckBoxEnableWinErrorMsg->setChecked(Options.EnableWinErrorMsg);
  // This is a working copy: the font chooser changes it freely, and the options keep their old
  // font until ApplyToOptions. ShowSample reads it, so it has to be set first.
  SampleFont = Options.FileListFont;
  EditFont->setText(QString::fromStdString(SampleFont.Name));
  ShowSample();
  EditLostDefaultSize->setText(QString::number(Options.LostDefaultSize));
  EditDeletedCharAnsi->setText(TextOf(Options.DeletedCharAnsi));
  EditDeletedCharMultibyte->setText(TextOf(Options.DeletedCharMultibyte));
  if (Options.DeletedUseMultiByte) {
    RadioButtonCharMultibyte->setChecked(true);
  } else {
    RadioButtonCharAnsi->setChecked(true);
  }
  CheckBoxFindLostFiles->setChecked(Options.FindLostFiles);
  // findData returns -1 for a code page that is not in the list, and 850 is then selected instead.
  // With index -1 nothing would be selected, and ApplyToOptions would read 0 as the code page.
  const int codePageIndex = ComboBoxCodePage->findData(Options.CodePage);
  ComboBoxCodePage->setCurrentIndex(codePageIndex >= 0 ? codePageIndex
                                                       : ComboBoxCodePage->findData(850));
  CheckBoxWriteReport->setChecked(Options.WriteReport);
  CheckBoxRestoreDates->setChecked(Options.RestoreDates);
}

void TOptionsDialog::ShowSample() {
  PanelSample->setFont(FontOfData(SampleFont));
  const QColor colour = ColorOfData(SampleFont.Color);
  // The colour is written into the style sheet as #rrggbb, next to a fixed white background, so
  // the sample does not depend on the palette's background.
  PanelSample->setStyleSheet(
      QStringLiteral("QLabel { background: white; color: %1; }").arg(colour.name()));
}

// Takes over family and size from a Qt font and leaves the other fields, such as Color, as they
// were. Size and Height are both updated so that they describe the same font.
void TOptionsDialog::SetSampleFont(const QFont& font) {
  SampleFont.Name = font.family().toStdString();
  // A font sized in pixels reports a point size of -1, for which 8 points are assumed.
  const int points = int(std::lround(font.pointSizeF() > 0 ? font.pointSizeF() : 8.0));
  SampleFont.Size = points;
  const int ppi = SampleFont.PixelsPerInch > 0 ? SampleFont.PixelsPerInch : 96;
  // The height is negative, as FontOfData expects: 10 points at 96 pixels per inch give 13.33,
  // stored as -13. Reading that back yields 9.75 points, which the font chooser rounds to 10
  // again.
  SampleFont.Height = -int(std::lround(double(points) * ppi / 72.0));
  // The resolution is stored along with the height, because FontOfData ignores a negative height
  // without a positive resolution.
  SampleFont.PixelsPerInch = ppi;
  EditFont->setText(QString::fromStdString(SampleFont.Name));
  ShowSample();
}

// The chooser opens with the font selected so far, not the one in the options, so repeated visits
// build on each other. Cancelling it leaves SampleFont alone.
void TOptionsDialog::ButtonSelectFontClick() {
  TFontPickDialog dialog(this);
  dialog.SetFont(FontOfData(SampleFont));
  if (dialog.exec() != QDialog::Accepted) return;
  SetSampleFont(dialog.SelectedFont());
}

// Works without closing the dialog. The values go into the caller's options before they are saved,
// so they remain there even if the dialog is cancelled afterwards.
void TOptionsDialog::ButtonSaveClick() {
  const TMsgResult answer = ShowMessageBox(TMsgKind::Warning, TMsgButtons::YesNo, "Tolvane",
                                           "If you save the options any lost or deleted data\non "
                                           "the system drive may be overwritten!\n\n"
                                           "Are you sure to proceed?");
  // Any answer other than Yes leaves both the options and the saved values untouched.
  if (answer != TMsgResult::Yes) return;
  ApplyToOptions();
  Options.SaveToRegistry();
}

void TOptionsDialog::ApplyToOptions() {
  // UseINT13, UseINT13EXT, UseINT25 and EnableWinErrorMsg have no control here.
  Options.EnableCache = CheckBoxEnableCache->isChecked();
  // The whole record is copied, with height, resolution and colour, which the name shown in
  // EditFont could not supply.
  Options.FileListFont = SampleFont;
  Options.LostDefaultSize = static_cast<int32_t>(LooseIntegerOf(EditLostDefaultSize->text()));
  Options.DeletedCharAnsi = Utf8Of(EditDeletedCharAnsi->text());
  Options.DeletedCharMultibyte = Utf8Of(EditDeletedCharMultibyte->text());
  // Both replacement characters are stored above whichever button is checked, so the one not in
  // use is kept for later.
  Options.DeletedUseMultiByte = RadioButtonCharMultibyte->isChecked();
  Options.FindLostFiles = CheckBoxFindLostFiles->isChecked();
  Options.CodePage = ComboBoxCodePage->currentData().toInt();
  Options.WriteReport = CheckBoxWriteReport->isChecked();
  Options.RestoreDates = CheckBoxRestoreDates->isChecked();
}

// Returns true if the dialog was accepted, and only then copies the controls into the options. The
// copy happens while the dialog object still exists, since closing it just hides the controls.
bool OptionsExecute(TOptions& options, QWidget* owner) {
  TOptionsDialog dialog(options, owner);
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.ApplyToOptions();
  return true;
}

void ApplyFileListFont(TMainForm& form) {
  if (form.Options == nullptr) return;
  const QFont font = FontOfData(form.Options->FileListFont);
  const QColor colour = ColorOfData(form.Options->FileListFont.Color);
  // The two views have different types, so they are cast to the common base to fit into one list;
  // either may be null and is then skipped.
  for (QWidget* view :
       {static_cast<QWidget*>(form.TreeView), static_cast<QWidget*>(form.ListView1)}) {
    if (view == nullptr) continue;
    view->setFont(font);
    // Changing a copy of the view's own palette replaces the text colour and keeps its other
    // colours.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Text, colour);
    view->setPalette(palette);
  }
}

void OptionsCommand(TMainForm& form) {
  // The null test comes first, so the options are dereferenced only if they exist. A cancelled
  // dialog ends the command here, without applying or refreshing.
  if (form.Options == nullptr || !OptionsExecute(*form.Options, &form)) return;
  ApplyOptions(*form.Options);
  ApplyFileListFont(form);
  // The refresh comes last, once the new options and the font are in place.
  form.RefreshList();
}
