// The welcome wizard.
#include "ui/WelcomeDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/DriveDlg.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/Skin.h"

namespace {

// Draws the three task glyphs and builds the wizard around them from a table with one row per
// task, whose position picks both the glyph and the grid row. A click on a task hides the wizard,
// runs the main window's MenuDriveClick and, only if WindowMode is then 2 and a tree exists, moves
// the tree to the node the task needs. Each task ends with done(), whether or not that condition
// held. The main window is borrowed and may be null, in which case a task button just closes the
// wizard.
void DrawDocument(QPainter& p, const QRectF& r) {
  QPainterPath page;
  // The cut corner takes 28% of the width: on a page 30 wide, 8.4 off the top edge and the same
  // off the right edge.
  const qreal fold = r.width() * 0.28;
  page.moveTo(r.left(), r.top());
  page.lineTo(r.right() - fold, r.top());
  page.lineTo(r.right(), r.top() + fold);
  page.lineTo(r.right(), r.bottom());
  page.lineTo(r.left(), r.bottom());
  page.closeSubpath();
  QLinearGradient fill(r.topLeft(), r.bottomRight());
  fill.setColorAt(0, QColor(255, 255, 255));
  fill.setColorAt(1, QColor(222, 230, 244));
  p.setPen(QPen(QColor(96, 120, 160), 1.5));
  p.setBrush(fill);
  p.drawPath(page);
  p.setPen(QPen(QColor(170, 185, 210), 1.5));
  for (int i = 0; i < 4; ++i) {
    // Spreads four lines over the space below the fold. For a page 40 high with its top at 6 and a
    // fold of 8.4, they start at 20.4 and follow every 5.4, ending at 36.6, clear of the bottom
    // edge at 46.
    const qreal y = r.top() + fold + 6 + i * (r.height() - fold - 10) / 4.0;
    p.drawLine(QPointF(r.left() + 5, y), QPointF(r.right() - 6, y));
  }
}

void DrawMagnifier(QPainter& p, const QPointF& centre, qreal radius) {
  // The handle is drawn first so that the glass covers its inner end. It starts at 0.7 of the
  // radius in x and y, which is about 0.99 radii from the centre, just at the rim.
  p.setPen(QPen(QColor(70, 70, 80), radius * 0.45, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre + QPointF(radius * 0.7, radius * 0.7),
             centre + QPointF(radius * 1.7, radius * 1.7));
  // The gradient's centre is moved up and left to look like a highlight, and both colours are
  // partly transparent so that the picture beneath shows through.
  QRadialGradient glass(centre - QPointF(radius * 0.3, radius * 0.3), radius * 1.2);
  glass.setColorAt(0, QColor(255, 255, 255, 230));
  glass.setColorAt(1, QColor(150, 200, 245, 200));
  p.setPen(QPen(QColor(60, 90, 150), radius * 0.25));
  p.setBrush(glass);
  p.drawEllipse(centre, radius, radius);
}

void DrawDisk(QPainter& p, const QRectF& r) {
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  body.setColorAt(0, QColor(200, 206, 216));
  body.setColorAt(1, QColor(120, 128, 142));
  p.setPen(QPen(QColor(70, 76, 90), 1.5));
  p.setBrush(body);
  p.drawRoundedRect(r, 5, 5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 200, 90));
  p.drawEllipse(QPointF(r.right() - 9, r.bottom() - 8), 3, 3);
  p.setPen(QPen(QColor(90, 96, 110), 1.2));
  // The line stops 18 from the right edge, while the light reaches from 12 to 6 from it, so the
  // two don't touch.
  p.drawLine(QPointF(r.left() + 6, r.bottom() - 8), QPointF(r.right() - 18, r.bottom() - 8));
}

}  // namespace

QIcon TWelcomeDialog::TaskGlyph(int task) {
  QPixmap pixmap(56, 56);
  // A new QPixmap has undefined contents, so it is cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Values other than 0 and 1 all give the disk glyph.
  if (task == 0) {
    DrawDocument(p, QRectF(10, 6, 30, 40));
    // A green arrow bringing the file back.
    QPainterPath arc;
    arc.moveTo(48, 40);
    arc.cubicTo(52, 26, 40, 16, 28, 22);
    p.setPen(QPen(QColor(40, 150, 60), 5, Qt::SolidLine, Qt::RoundCap));
    // DrawDocument leaves its gradient brush set; without this the open arc would be filled as a
    // shape.
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    QPainterPath head;
    // The arc ends at (28, 22), inside this triangle, so its round end is hidden and the tip
    // points to (20, 24).
    head.moveTo(20, 24);
    head.lineTo(31, 15);
    head.lineTo(32, 29);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 150, 60));
    p.drawPath(head);
  } else if (task == 1) {
    DrawDocument(p, QRectF(6, 4, 30, 40));
    DrawMagnifier(p, QPointF(34, 32), 10);
  } else {
    DrawDisk(p, QRectF(4, 14, 40, 26));
    DrawMagnifier(p, QPointF(36, 30), 10);
  }
  return QIcon(pixmap);
}

TWelcomeDialog::TWelcomeDialog(TMainForm* mainForm, QWidget* parent)
    : TMyForm(parent), Main(mainForm) {
  setObjectName(QStringLiteral("WelcomeDialog"));
  setWindowTitle(tr("Wizard ..."));
  SetTitleStyle(2);
  ShowMinimize = false;
  ShowMaximize = false;
  UpdateButtonRects();

  // `Button` is the address of the member that receives the new button. The loop stores through
  // it, so the members are set before the connect calls below use them.
  struct TTask {
    QToolButton** Button;
    const char* Name;
    QString Title;
    QString Note;
    QStringList Steps;
  };
  // Row order matters: the row number is also the argument of TaskGlyph, so moving a row here
  // without changing TaskGlyph gives it another task's picture.
  const TTask tasks[] = {
      {&ButtonUndelete,
       "ButtonUndelete",
       tr("Recover deleted files"),
       QString(),
       {tr("Select logical drive"), tr("Select your files in folder 'Deleted'"),
        tr("Save your files")}},
      {&ButtonFindLostData,
       "ButtonFindLostData",
       tr("Find lost data"),
       tr("(if data is lost due to quick-formatting, system crash, etc.)"),
       {tr("Select logical drive"), tr("Find lost data"), tr("Select your files in folder 'Lost'"),
        tr("Save your files")}},
      {&ButtonFindLostDrive,
       "ButtonFindLostDrive",
       tr("Find lost drive"),
       tr("(e.g. if the partition table is lost)"),
       {tr("Select physical drive"), tr("Find logical drive"),
        tr("Select your files in folder 'Root'"), tr("Save your files")}},
  };

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(12);
  int row = 0;
  for (const TTask& task : tasks) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(task.Name));
    button->setIcon(TaskGlyph(row));
    button->setIconSize(QSize(56, 56));
    button->setFixedSize(73, 73);
    button->setToolTip(task.Title);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid rgb(114,142,184); border-radius: 6px;"
                       " background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 white, stop:1 "
                       "rgb(214,224,242)); }"
                       "QToolButton:hover { border: 2px solid rgb(49,106,197); }"
                       "QToolButton:pressed { background: rgb(208,219,240); }"));
    *task.Button = button;

    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(task.Title, this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; color: rgb(0, 0, 128);"));
    titleRow->addWidget(title);
    // The first task has an empty note and gets no second label.
    if (!task.Note.isEmpty()) {
      auto* note = new QLabel(task.Note, this);
      note->setStyleSheet(QStringLiteral("color: rgb(90, 100, 120);"));
      titleRow->addWidget(note);
    }
    titleRow->addStretch();
    text->addLayout(titleRow);
    for (const QString& step : task.Steps) {
      auto* line = new QLabel(QStringLiteral("\u00B7  ") + step, this);
      line->setContentsMargins(10, 0, 0, 0);
      text->addWidget(line);
    }
    text->addStretch();
    // The button is a fixed 73 pixels high, so it is aligned to the top to stay level with the
    // title when the text beside it is taller.
    grid->addWidget(button, row, 0, Qt::AlignTop);
    grid->addLayout(text, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  connect(ButtonUndelete, &QToolButton::clicked, this, &TWelcomeDialog::ButtonUndeleteClick);
  connect(ButtonFindLostData, &QToolButton::clicked, this,
          &TWelcomeDialog::ButtonFindLostDataClick);
  connect(ButtonFindLostDrive, &QToolButton::clicked, this,
          &TWelcomeDialog::ButtonFindLostDriveClick);

  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  BsSkinButton1 = new QPushButton(tr("&Help!"), this);
  BsSkinButton1->setObjectName(QStringLiteral("BsSkinButton1"));
  // Push buttons in a dialog are auto-default and would take over Enter when focused; turning that
  // off leaves Enter to Close.
  BsSkinButton1->setAutoDefault(false);
  BsSkinButton2 = new QPushButton(tr("&Close"), this);
  BsSkinButton2->setObjectName(QStringLiteral("BsSkinButton2"));
  BsSkinButton2->setDefault(true);
  connect(BsSkinButton1, &QPushButton::clicked, this, &TWelcomeDialog::BsSkinButton1Click);
  connect(BsSkinButton2, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BsSkinButton1);
  buttons->addWidget(BsSkinButton2);
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 12);
  layout->addLayout(grid);
  layout->addStretch();
  layout->addWidget(bevel);
  layout->addLayout(buttons);
  // The 466 by 356 content area grows by a frame on the left and right, the caption on top and one
  // frame at the bottom, so the height has no second FrameY.
  resize(466 + 2 * FrameX, 356 + Skin::CaptionHeight + FrameY);
}

// The wizard is hidden before the drive command runs and closed only after it returns. The result
// is Accepted even if no drive was opened.
void TWelcomeDialog::ButtonUndeleteClick() {
  hide();
  if (Main != nullptr) {
    Main->MenuDriveClick();
    if (Main->WindowMode == 2 && Main->TreeView != nullptr) {
      Main->TreeView->setFocus();
      // Without an item for the node, the tree takes the focus but keeps its current selection.
      if (QTreeWidgetItem* node = TFolderTree::Item(Main->TreeView->DeletedNode)) {
        Main->TreeView->setCurrentItem(node);
        node->setExpanded(true);
      }
    }
  }
  done(QDialog::Accepted);
}

// Selects the lost node if there is one, then starts the main window's own search command. The
// search is started even without that node, and done() waits for the command to return.
void TWelcomeDialog::ButtonFindLostDataClick() {
  hide();
  if (Main != nullptr) {
    Main->MenuDriveClick();
    if (Main->WindowMode == 2 && Main->TreeView != nullptr) {
      if (QTreeWidgetItem* node = TFolderTree::Item(Main->TreeView->LostNode))
        Main->TreeView->setCurrentItem(node);
      Main->TreeView->setFocus();
      Main->ButtonFindLostDataClick();
    }
  }
  done(QDialog::Accepted);
}

void TWelcomeDialog::ButtonFindLostDriveClick() {
  hide();
  if (Main != nullptr) {
    // The lost drive search starts from the physical page of the drive dialog.
    if (Main->DriveDlg != nullptr && Main->DriveDlg->PageControl1 != nullptr &&
        Main->DriveDlg->TabSheetPhysicalDrv != nullptr) {
      // The page is switched before MenuDriveClick so that it is already current when that command
      // runs. If the dialog or either control is null, the switch is skipped and the task goes on.
      Main->DriveDlg->PageControl1->setCurrentWidget(Main->DriveDlg->TabSheetPhysicalDrv);
    }
    Main->MenuDriveClick();
    if (Main->WindowMode == 2 && Main->TreeView != nullptr) {
      // Here the focus moves only if the root item exists, unlike in the other two tasks.
      if (QTreeWidgetItem* node = TFolderTree::Item(Main->TreeView->RootNode)) {
        Main->TreeView->setCurrentItem(node);
        Main->TreeView->setFocus();
        node->setExpanded(true);
      }
    }
  }
  done(QDialog::Accepted);
}

void TWelcomeDialog::BsSkinButton1Click() {
  if (Main != nullptr) Main->MenuHelpTopicClick();
}
