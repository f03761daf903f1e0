#pragma once

// The one list screen every register is shown with: header, search row, button row, column titles,
// a virtualised list of lines with their action buttons, the empty-result label and the pager.
// A register is a RegisterTable: its texts, columns, reads and actions. The screen itself works on
// type-erased records (std::any), so it is compiled once for all registers.

#include "utils/error.h"

#include <QString>

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QWidget;

namespace kivora {

// The screen's reload, handed to every form it opens as `onSubmit`.
using Reload = std::function<void()>;

// The icon-only buttons a line may carry, left to right in this order.
enum class LineButton { Edit, Delete, More, Logo };

template <class R> struct ColumnOf
{
    QString title{};
    std::function<std::string(const R&)> text{}; // what the line shows
    bool elide = true;                           // cut over-long text with an ellipsis, else wrap it
    int stretch = 2;                             // share of the width left beside the actions
};

// What differs between registers apart from the record type.
struct ListLook
{
    QString title{};             // of the header
    QString listName{};          // objectName of the list ("shareList")
    int pageSize = 100;          // records per page
    QString loadingTitle{};      // of the progress dialog of a load
    QString emptyText{};         // of the empty-result label
    QString searchPlaceholder{}; // empty: no search row
    QString addText{};           // empty: no add button
    bool exportButton = true;    // "export to csv"
    bool statementButton = false;
    bool pager = true;
    bool addOnlyWhenEmpty = false; // the organisation's details: at most one record
    std::vector<LineButton> lineButtons{};
};

template <class R> struct RegisterTable
{
    using Line = std::function<void(QWidget* window, const R& record, Reload reload)>;
    using View = std::function<void(QWidget* window, const R& record)>;

    ListLook look{};
    std::vector<ColumnOf<R>> columns{}; // "Actions" follows when look.lineButtons is not empty

    // Run on the load's background task: one page (counted from 1) and the collection's count.
    std::function<Result<std::vector<R>>(std::int64_t page, std::int64_t limit)> fetchPage{};
    std::function<Result<std::int64_t>()> count{};
    // Run on the event thread when the search button is pressed; shows its own errors.
    std::function<std::vector<R>(std::string_view text, QWidget* window)> search{};
    // Run on the background task after every load, on the records about to be shown: fills in what a
    // line shows beyond the stored record. Returns the errors to show.
    std::function<std::vector<std::string>(std::vector<R>& records)> complete{};

    // Actions. An empty one leaves its button in place but disabled.
    std::function<void(QWidget* window, Reload reload)> add{};
    std::function<void(QWidget* window)> exportCsv{};
    std::function<void(QWidget* window)> statement{};
    Line edit{};
    Line remove{}; // the whole delete flow, confirmation included
    View more{};
    View logo{};
};

using AnyTable = RegisterTable<std::any>;

// Builds the screen on the main window `window`; its first load starts at once.
QWidget* ListScreen(QWidget* window, AnyTable table);

namespace detail {

template <class R> std::vector<std::any> ToAny(std::vector<R> records)
{
    std::vector<std::any> erased;
    erased.reserve(records.size());
    for (R& record : records)
        erased.emplace_back(std::move(record));
    return erased;
}

template <class R> std::vector<R> FromAny(const std::vector<std::any>& erased)
{
    std::vector<R> records;
    records.reserve(erased.size());
    for (const std::any& record : erased)
        records.push_back(std::any_cast<const R&>(record));
    return records;
}

template <class R> typename AnyTable::Line EraseLine(typename RegisterTable<R>::Line line)
{
    if (!line)
        return {};
    return [line = std::move(line)](QWidget* window, const std::any& record, Reload reload) {
        line(window, std::any_cast<const R&>(record), std::move(reload));
    };
}

template <class R> typename AnyTable::View EraseView(typename RegisterTable<R>::View view)
{
    if (!view)
        return {};
    return [view = std::move(view)](QWidget* window, const std::any& record) {
        view(window, std::any_cast<const R&>(record));
    };
}

} // namespace detail

// The same table over type-erased records.
template <class R> AnyTable Erase(RegisterTable<R> t)
{
    AnyTable e;
    e.look = std::move(t.look);
    for (ColumnOf<R>& column : t.columns)
        e.columns.push_back(
            {column.title,
             [text = std::move(column.text)](const std::any& record) { return text(std::any_cast<const R&>(record)); },
             column.elide, column.stretch});
    if (t.fetchPage)
        e.fetchPage = [fetch = std::move(t.fetchPage)](std::int64_t page,
                                                       std::int64_t limit) -> Result<std::vector<std::any>> {
            auto records = fetch(page, limit);
            if (!records)
                return std::unexpected(records.error());
            return detail::ToAny(std::move(*records));
        };
    e.count = std::move(t.count);
    if (t.search)
        e.search = [search = std::move(t.search)](std::string_view text, QWidget* window) {
            return detail::ToAny(search(text, window));
        };
    if (t.complete)
        e.complete = [complete = std::move(t.complete)](std::vector<std::any>& erased) {
            std::vector<R> records = detail::FromAny<R>(erased);
            std::vector<std::string> errors = complete(records);
            erased = detail::ToAny(std::move(records));
            return errors;
        };
    e.add = std::move(t.add);
    e.exportCsv = std::move(t.exportCsv);
    e.statement = std::move(t.statement);
    e.edit = detail::EraseLine<R>(std::move(t.edit));
    e.remove = detail::EraseLine<R>(std::move(t.remove));
    e.more = detail::EraseView<R>(std::move(t.more));
    e.logo = detail::EraseView<R>(std::move(t.logo));
    return e;
}

template <class R> QWidget* ListScreen(QWidget* window, RegisterTable<R> table)
{
    return ListScreen(window, Erase(std::move(table)));
}

} // namespace kivora
