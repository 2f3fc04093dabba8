// The about dialog.
#include "ui/AboutDialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/Icons.h"

// Shows a fixed-size box with the program's name, version, purpose and home page, closed by OK.
// The constructor builds the widgets first, then nests them in layouts. This address is both the
// text and the target of the link label, and a click on that label comes back to `OpenHomePage`,
// which hands the same address to the desktop.
const char* const TAboutDialog::HomePage = "https://tolvane.example.org";

void TAboutDialog::OpenHomePage() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(HomePage)));
}

TAboutDialog::TAboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutDialog"));
  setWindowTitle(tr("About"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* image = new QLabel(this);
  image->setPixmap(Icons::AppIcon().pixmap(32, 32));
  image->setFixedSize(40, 40);
  image->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  auto* name = new QLabel(tr("Tolvane 2005"), this);
  name->setObjectName(QStringLiteral("ProductName"));
  QFont big = name->font();
  // Scaled from the inherited font, so the heading follows the user's setting: 10 points become
  // 16.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);
  name->setStyleSheet(QStringLiteral("color: rgb(0, 0, 128);"));
  auto* version = new QLabel(tr("Version: 3.0"), this);
  version->setObjectName(QStringLiteral("Version"));
  auto* description =
      new QLabel(tr("Recovers deleted and lost files and drives from FAT12, FAT16, FAT32 and exFAT "
                    "disks."),
                 this);
  description->setObjectName(QStringLiteral("Comments"));
  description->setWordWrap(true);
  auto* homeCaption = new QLabel(tr("Homepage:"), this);
  const QString address = QString::fromLatin1(HomePage);
  // Both %1 places take the address, once as the target and once as the visible text.
  LabelHomePage = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(address), this);
  LabelHomePage->setObjectName(QStringLiteral("LabelHomePage"));
  LabelHomePage->setTextFormat(Qt::RichText);
  LabelHomePage->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // With this off the label emits `linkActivated` instead of opening the link itself, which the
  // connection below relies on.
  LabelHomePage->setOpenExternalLinks(false);
  connect(LabelHomePage, &QLabel::linkActivated, this, [](const QString&) { OpenHomePage(); });
  OKButton = new QPushButton(tr("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->setSpacing(6);
  text->addWidget(name);
  text->addWidget(version);
  text->addSpacing(6);
  text->addWidget(description);
  auto* home = new QHBoxLayout;
  home->addWidget(homeCaption);
  home->addWidget(LabelHomePage, 1);
  text->addLayout(home);
  // Spare height collects here, keeping the lines together at the top.
  text->addStretch();
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(image, 0, Qt::AlignTop);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 14);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  // The size does not adapt to the content, so longer or translated texts must still fit in it.
  setFixedSize(405, 260);
}
