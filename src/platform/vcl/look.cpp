#include "platform/vcl/look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionButton>

namespace vcl {

namespace {

// Every push button is drawn to its full bounds, as the old platform drew
// it: the bevel at the edge, or for the default button a dark ring at the
// edge and the bevel inside it. Qt's Windows style keeps a margin round any
// button that may become the default one and draws no ring at its bottom
// and right edges.
class ClassicStyle : public QProxyStyle {
 public:
  ClassicStyle() : QProxyStyle(QStringLiteral("Windows")) {}

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const auto own = QStyleOptionButton::Flat | QStyleOptionButton::HasMenu | QStyleOptionButton::CommandLinkButton;
    if (element != CE_PushButtonBevel || !button || (button->features & own)) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    QStyleOptionButton panel(*button);
    if (button->features & QStyleOptionButton::DefaultButton) {
      painter->save();
      painter->setPen(button->palette.shadow().color());
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(button->rect.adjusted(0, 0, -1, -1));
      painter->restore();
      panel.rect = button->rect.adjusted(1, 1, -1, -1);
    }
    proxy()->drawPrimitive(PE_PanelButtonCommand, &panel, painter, widget);
  }
};

QString sansFamily() {
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const char* f : {"DejaVu Sans Condensed", "DejaVu Sans", "Liberation Sans", "FreeSans"})
      if (installed.contains(QString::fromLatin1(f))) return QString::fromLatin1(f);
    return QString();
  }();
  return family;
}

}  // namespace

void initLook() { QApplication::setStyle(new ClassicStyle); }

QFont makeFont(const std::string& name, int pixelHeight, bool bold) {
  QFont f;
  const QString family = sansFamily();
  if (!family.isEmpty()) f.setFamily(family);
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixelHeight);
  // The Windows System font is a bold face.
  f.setBold(bold || name == "System");
  return f;
}

}  // namespace vcl
