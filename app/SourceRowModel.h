// The rules of the source row at the foot of the side panel: which source feeds the picture, the
// menu that switches between the test photo and each camera, and the clean output button.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <string>
#include <vector>

namespace tavelin {
class Studio;
}

namespace tavelin::app {

struct SourceMenuEntry {
  enum class Kind : uint8_t { testPhoto, divider, activateCamera, device };
  Kind kind;
  QString title;
  bool checked = false;
  std::string deviceID;  // for a device
};

class SourceRowModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString sourceIcon READ sourceIcon NOTIFY changed)
  Q_PROPERTY(QString sourceName READ sourceName NOTIFY changed)
  Q_PROPERTY(QString sourceHelp READ sourceHelp CONSTANT)
  Q_PROPERTY(QVariantList menu READ menu NOTIFY changed)
  Q_PROPERTY(QString cleanOutputHelp READ cleanOutputHelp CONSTANT)

 public:
  SourceRowModel(Studio& studio, std::function<void()> openCleanOutput, QObject* parent = nullptr);

  QString sourceIcon() const;
  QString sourceName() const;
  QString sourceHelp() const;
  std::vector<SourceMenuEntry> entries() const;
  // {title, checked, divider} per entry.
  QVariantList menu() const;
  QString cleanOutputHelp() const;

  // Runs the menu entry at `index` of the menu as it is now.
  Q_INVOKABLE void trigger(int index);
  Q_INVOKABLE void useTestPhoto();
  Q_INVOKABLE void openCleanOutput();

 signals:
  void changed();

 private:
  Studio& studio_;
  std::function<void()> openCleanOutput_;
};

}  // namespace tavelin::app
