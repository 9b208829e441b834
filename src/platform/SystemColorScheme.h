#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

class QDBusVariant;

// Whether the system asks applications for a dark appearance. Starts light and
// follows the system setting once it has been read, and every change after that.
// QT_QUICK_CONTROLS_MATERIAL_THEME set to Light or Dark fixes the scheme.
class SystemColorScheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    explicit SystemColorScheme(QObject* parent = nullptr);

    bool dark() const { return _dark; }

Q_SIGNALS:
    void darkChanged();

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QCoro::Task<> follow();
    void setDark(bool dark);

    bool _dark = false;
};
