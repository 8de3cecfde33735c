#pragma once

#include <QMainWindow>

class QLabel;

namespace ql {

class DocumentStore;

// One document window: its store and the views of it.
class DocumentWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DocumentWindow(QWidget* parent = nullptr);
    ~DocumentWindow() override;

    DocumentStore& store() const { return *store_; }

private:
    void refreshTitle();

    DocumentStore* store_;
    QLabel* status_;
};

} // namespace ql
