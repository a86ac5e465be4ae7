#include "platform/vcl/look.h"

#include <QApplication>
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

// The faces that stand in for the old platform's fonts, at the same
// character height. DejaVu Sans is wider than MS Sans Serif; its condensed
// face, narrowed a little further, leaves every caption the room the
// layouts were made for. The families come from fonts-dejavu-extra
// (condensed) and fonts-dejavu-core.
struct Face {
  const char* oldName;
  const char* families[2];
  int stretch;  // percent of the face's normal width
  bool bold;
};
constexpr Face kFaces[] = {
    {"MS Sans Serif", {"DejaVu Sans Condensed", "DejaVu Sans"}, 80, false},
    {"System", {"DejaVu Sans Condensed", "DejaVu Sans"}, 80, true},
};

const Face& faceFor(const std::string& oldName) {
  for (const Face& f : kFaces)
    if (oldName == f.oldName) return f;
  return kFaces[0];
}

}  // namespace

void initLook() { QApplication::setStyle(new ClassicStyle); }

QFont makeFont(const std::string& name, int pixelHeight, bool bold) {
  const Face& face = faceFor(name);
  QFont f;
  f.setFamilies({QString::fromLatin1(face.families[0]), QString::fromLatin1(face.families[1])});
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixelHeight);
  f.setStretch(face.stretch);
  f.setBold(bold || face.bold);
  return f;
}

}  // namespace vcl
