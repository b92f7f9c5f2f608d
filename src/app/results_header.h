// The results grid's column header: Qt's own, but with a size hint that stays cheap with many columns.
// Qt's header measures the captions of up to 200 columns for its size hint and forgets the result at every
// new column, so starting with thousands of targets laid out text hundreds of times per target. This one
// keeps its hint and measures only each new column's caption; a change of font, style or captions, or a
// removed column, measures again. UI thread only.
#pragma once

#include <QHeaderView>
#include <QSize>

namespace tarvelin {

class ResultsHeader : public QHeaderView {
    Q_OBJECT
  public:
    explicit ResultsHeader(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QSize sizeHint() const override;

  protected:
    bool event(QEvent* event) override;

  private:
    void OnSectionCountChanged(int oldCount, int newCount);
    void Remeasure();

    mutable QSize m_hint;  // invalid until measured
};

}  // namespace tarvelin
