#pragma once
// The rows of the till's catalogue grids (wide and compact): the visible products of the till's
// state, in their order.
#include <QAbstractListModel>

#include "selling/pos_state.h"

namespace tpos {

class CatalogueModel : public QAbstractListModel {
public:
    explicit CatalogueModel(PosState& state, QObject* parent) : QAbstractListModel(parent), state_(state) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(state_.visibleRows().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        return columnText(*row(index.row()), "name");
    }
    const Row* row(int visibleRow) const {
        const auto& shown = state_.visibleRows();
        if (visibleRow < 0 || visibleRow >= static_cast<int>(shown.size())) return nullptr;
        return &state_.products()[static_cast<size_t>(shown[static_cast<size_t>(visibleRow)])];
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    PosState& state_;
};

}  // namespace tpos
