/*
 * Holds the generation form and its two row tables, CSV columns and JSON fields, and reports edits
 * through signals. formChanged follows any form edit, and layoutChanged follows a choice that
 * changes which controls show. generatingChanged and reloadFolderViewChanged carry two flags.
 * Typed counts and table sizes are kept in step: a typed count resizes its table only when it
 * parses in range, and adding, removing or replacing rows writes the new size back as text.
 */
#include "stubforge/ui/MainWindowState.h"

namespace stubforge::ui {

MainWindowState::MainWindowState(QObject* parent) : QObject(parent) {
    RowsObserver observer;
    // One observer serves both tables and ignores the change's detail, so any row edit becomes a
    // formChanged.
    observer.didChange = [this](const RowsChange&) { emit formChanged(); };
    columnsObserver_ = form_.csvColumnsViewModel.observe(observer);
    fieldsObserver_ = form_.jsonFieldsViewModel.observe(observer);
}

MainWindowState::~MainWindowState() {
    // The observers capture this, so both are removed before the object goes.
    form_.csvColumnsViewModel.stopObserving(columnsObserver_);
    form_.jsonFieldsViewModel.stopObserving(fieldsObserver_);
}

// The column editor shows only for CSV with the byColumnCount criteria.
bool MainWindowState::showsColumnEditor() const {
    return form_.selectedFileExtension == FileExtension::csv && form_.selectedCSVCriteria == CSVCriteria::byColumnCount;
}

// With 3 rows and "abc" typed, columnCount becomes "3".
void MainWindowState::writeBackColumnCount() {
    // Leaving the column controls discards a typed count never applied.
    form_.columnCount = std::to_string(form_.csvColumnsViewModel.rows().size());
}

void MainWindowState::setFileExtension(FileExtension extension) {
    if (extension == form_.selectedFileExtension) {
        return;
    }
    // This must run before the assignment below, because showsColumnEditor reads the extension
    // still selected.
    if (showsColumnEditor()) {
        writeBackColumnCount();
    }
    form_.selectedFileExtension = extension;
    // Each real change of kind resets the size, page count and PDF mode. Picking the same kind
    // changes nothing and emits nothing.
    form_.fileSizeInput = "1";
    form_.pageCountInput = "2";
    form_.selectedPDFGenerationMode = PDFGenerationMode::bySize;
    emit layoutChanged();
    emit formChanged();
}

void MainWindowState::setContentType(ContentType type) {
    if (type == form_.selectedContentType) {
        return;
    }
    form_.selectedContentType = type;
    emit layoutChanged();
    emit formChanged();
}

void MainWindowState::setContentSize(ContentSize size) {
    // There is no equality check, so formChanged fires even for the same size, and the layout is
    // never affected.
    form_.selectedContentSize = size;
    emit formChanged();
}

void MainWindowState::setPDFGenerationMode(PDFGenerationMode mode) {
    if (mode == form_.selectedPDFGenerationMode) {
        return;
    }
    form_.selectedPDFGenerationMode = mode;
    emit layoutChanged();
    emit formChanged();
}

void MainWindowState::setPageCountInput(const std::string& text) {
    form_.pageCountInput = text;
    emit formChanged();
}

void MainWindowState::setFileSizeInput(const std::string& text) {
    form_.fileSizeInput = text;
    emit formChanged();
}

void MainWindowState::setCSVCriteria(CSVCriteria criteria) {
    if (criteria == form_.selectedCSVCriteria) {
        return;
    }
    // The write-back comes before the assignment for the same reason as in setFileExtension.
    if (showsColumnEditor()) {
        writeBackColumnCount();
    }
    form_.selectedCSVCriteria = criteria;
    emit layoutChanged();
    emit formChanged();
}

void MainWindowState::setColumnCount(const std::string& text) {
    // The text is kept even when it is invalid. "0", "abc" or a count past kMaxColumnTableRows
    // leaves the table as it is.
    form_.columnCount = text;
    const auto count = parseInteger(text);
    // The table takes up to 1000 rows; past 250 the form refuses to
    // generate and "More..." stays grey, but the typed count still holds.
    if (count && *count >= 1 && *count <= kMaxColumnTableRows) {
        form_.csvColumnsViewModel.updateRowCount(*count);
    }
    emit formChanged();
}

void MainWindowState::setJSONRowCount(const std::string& text) {
    form_.jsonRowCount = text;
    emit formChanged();
}

void MainWindowState::setJSONFieldCount(const std::string& text) {
    form_.jsonFieldCount = text;
    const auto count = parseInteger(text);
    // A count that fails to parse or is out of range keeps the text and leaves the rows alone.
    if (count && *count >= 1 && *count <= kMaxJSONFieldCount) {
        form_.jsonFieldsViewModel.updateRowCount(*count);
    }
    emit formChanged();
}

void MainWindowState::addColumn() {
    form_.csvColumnsViewModel.addRow();
    // The row is added first, so the count written back includes it.
    writeBackColumnCount();
    emit formChanged();
}

void MainWindowState::removeColumn(const UUID& id) {
    const auto index = form_.csvColumnsViewModel.indexOf(id);
    // An id not in the table is ignored with no signal.
    if (!index) {
        return;
    }
    form_.csvColumnsViewModel.removeRow(*index);
    writeBackColumnCount();
    emit formChanged();
}

bool MainWindowState::replaceColumns(const std::vector<std::string>& names) {
    // The method returns false and changes nothing when there are no names or more than
    // kMaxTemplateColumns. Otherwise each name becomes a row with a fresh random id and the
    // streetAddress type.
    if (names.empty() || static_cast<std::int64_t>(names.size()) > kMaxTemplateColumns) {
        return false;
    }
    std::vector<CSVColumnTableRow> rows;
    rows.reserve(names.size());
    for (const std::string& name : names) {
        rows.push_back(
            CSVColumnTableRow{UUID::random(platform::systemRandom()), name, CSVColumnDataType::streetAddress});
    }
    form_.csvColumnsViewModel.setRows(std::move(rows));
    writeBackColumnCount();
    emit formChanged();
    return true;
}

void MainWindowState::addField() {
    form_.jsonFieldsViewModel.addRow();
    form_.jsonFieldCount = std::to_string(form_.jsonFieldsViewModel.rows().size());
    emit formChanged();
}

void MainWindowState::removeField(const UUID& id) {
    const auto index = form_.jsonFieldsViewModel.indexOf(id);
    if (!index) {
        return;
    }
    form_.jsonFieldsViewModel.removeRow(*index);
    form_.jsonFieldCount = std::to_string(form_.jsonFieldsViewModel.rows().size());
    emit formChanged();
}

void MainWindowState::bringTablesToTypedCounts() {
    // This calls the free function of the same name on the form, and formChanged then fires
    // whether or not any row count changed.
    stubforge::bringTablesToTypedCounts(form_);
    emit formChanged();
}

void MainWindowState::setGenerating(bool generating) {
    // The signal fires only on a real change; the same happens in setReloadFolderView.
    if (generating == isGenerating_) {
        return;
    }
    isGenerating_ = generating;
    emit generatingChanged(generating);
}

void MainWindowState::setReloadFolderView(bool reload) {
    if (reload == reloadFolderView_) {
        return;
    }
    reloadFolderView_ = reload;
    emit reloadFolderViewChanged(reload);
}

}  // namespace stubforge::ui
