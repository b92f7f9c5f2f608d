// A line over the results grid that tells a user with no targets how to add one (Ctrl+A). It covers the
// grid's viewport while the model has only its time column and hides as soon as a target column exists;
// clicks go through it to the grid. UI thread only.
#pragma once

#include <QLabel>
#include <QPointer>

class QAbstractItemModel;
class QAbstractScrollArea;

namespace tarvelin {

class EmptyGridHint : public QLabel {
    Q_OBJECT
  public:
    // Sits on grid (above its viewport, so scrolling does not move it) and follows model's columns.
    EmptyGridHint(QAbstractScrollArea& grid, QAbstractItemModel& model);

    static QString Text();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Follow();

    // Both may go before this label does while the window is destroyed.
    QPointer<QWidget> m_viewport;
    QPointer<QAbstractItemModel> m_model;
};

}  // namespace tarvelin
