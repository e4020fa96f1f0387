#pragma once
// The rows of the till's catalogue grids (wide and compact): the visible products of the till's
// state, in their order. It follows the state's list by resetting when the list is another one
// and by adding rows when products that arrived later lengthen it.
#include <QAbstractListModel>

#include "selling/pos_state.h"

namespace tpos {

class CatalogueModel : public QAbstractListModel {
public:
    explicit CatalogueModel(PosState& state, QObject* parent) : QAbstractListModel(parent), state_(state) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count_; }
    QVariant data(const QModelIndex& index, int role) const override {
        const std::optional<int> at = position(index.row());
        if (!index.isValid() || role != Qt::DisplayRole || !at) return {};
        return state_.catalogue().name(*at);
    }
    // The catalogue position of a row; none past the rows.
    std::optional<int> position(int visibleRow) const {
        const auto& shown = state_.visibleRows();
        if (visibleRow < 0 || visibleRow >= std::min(count_, static_cast<int>(shown.size()))) return std::nullopt;
        return shown[static_cast<size_t>(visibleRow)];
    }
    const TillCatalogue::Product* product(int visibleRow) const {
        const std::optional<int> at = position(visibleRow);
        return at ? &state_.catalogue().at(*at) : nullptr;
    }
    const TillCatalogue& catalogue() const { return state_.catalogue(); }
    // The whole row of a row's product.
    const Row* row(int visibleRow) const {
        const TillCatalogue::Product* shown = product(visibleRow);
        return shown != nullptr ? state_.catalogue().find(shown->id) : nullptr;
    }
    // Takes in the state's list: another list resets, a longer one adds its new rows. True when
    // the rows changed.
    bool follow(bool another) {
        const int count = static_cast<int>(state_.visibleRows().size());
        if (another || count < count_) {
            beginResetModel();
            count_ = count;
            endResetModel();
            return true;
        }
        if (count == count_) return false;
        beginInsertRows({}, count_, count - 1);
        count_ = count;
        endInsertRows();
        return true;
    }

private:
    PosState& state_;
    int count_ = 0;
};

}  // namespace tpos
