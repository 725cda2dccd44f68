// The table settings dialog: visibility, order, width and pinning of the columns, and density.
import { useState } from 'react';
import { translate } from '../language';
import { WorkspaceModal } from '../shared';
import {
  columnLabel,
  MAX_WIDTH,
  alwaysVisible,
  defaultTableLayout,
  holdWidth,
  minimumWidth,
  presetColumns,
  type Density,
  type PresetLayout,
  type TableColumn,
  type TableLayout,
} from './tableLayout';

export function TableSettingsDialog({
  layout,
  listener,
  onSave,
  onClose,
}: {
  layout: TableLayout;
  listener: boolean;
  onSave: (layout: TableLayout) => void;
  onClose: () => void;
}) {
  const [edit, setEdit] = useState<TableLayout>(() => ({ ...layout, columns: layout.columns.map((c) => ({ ...c })) }));
  const [preset, setPreset] = useState<PresetLayout>('custom');
  const change = (index: number, patch: Partial<TableColumn>) =>
    setEdit((e) => ({ ...e, columns: e.columns.map((c, i) => (i === index ? { ...c, ...patch } : c)) }));
  const swap = (a: number, b: number) =>
    setEdit((e) => {
      const columns = [...e.columns];
      [columns[a], columns[b]] = [columns[b], columns[a]];
      return { ...e, columns };
    });

  return (
    <WorkspaceModal title={translate('Ustawienia tabeli')} className="columns-modal" onClose={onClose}>
      <p className="hint">
        {translate(
          'Widoczność, kolejność, szerokość i przypięcie. Data UTC i znak pozostają widoczne. Eksport ADIF zawiera dane niezależnie od układu tabeli.',
        )}
      </p>
      <label className="field">
        <span>{translate('Gotowy układ')}</span>
        <select
          value={preset}
          onChange={(event) => {
            const chosen = event.target.value as PresetLayout;
            setPreset(chosen);
            setEdit((e) => ({ ...e, columns: presetColumns(chosen, listener) }));
          }}
        >
          <option value="custom">{translate('Własny')}</option>
          <option value="operator">{translate('Operatorski')}</option>
          <option value="references">{translate('Referencje')}</option>
          <option value="minimal">{translate('Minimalny')}</option>
        </select>
      </label>
      <ol className="column-list">
        {edit.columns.map((column, index) => (
          <li key={column.id} className="column-row">
            <label>
              <input
                type="checkbox"
                checked={alwaysVisible(column.id) || column.visible}
                disabled={alwaysVisible(column.id)}
                onChange={(event) => change(index, { visible: event.target.checked })}
              />{' '}
              {columnLabel(column.id)}
            </label>
            <input
              type="number"
              aria-label={translate('Szerokość: {0}', { 0: columnLabel(column.id) })}
              min={minimumWidth(column.id)}
              max={MAX_WIDTH}
              value={column.width === 0 ? '' : column.width}
              onChange={(event) => {
                const typed = Number.parseFloat(event.target.value);
                change(index, { width: Number.isFinite(typed) ? typed : 0 });
              }}
              onBlur={() => change(index, { width: holdWidth(column.id, column.width) })}
            />
            <span>px</span>
            <label>
              <input
                type="checkbox"
                aria-label={translate('Przypnij: {0}', { 0: columnLabel(column.id) })}
                checked={column.pinned}
                onChange={(event) => change(index, { pinned: event.target.checked })}
              />{' '}
              {translate('Przypnij')}
            </label>
            <button
              type="button"
              aria-label={translate('Przesuń w górę: {0}', { 0: columnLabel(column.id) })}
              disabled={index === 0}
              onClick={() => swap(index, index - 1)}
            >
              ↑
            </button>
            <button
              type="button"
              aria-label={translate('Przesuń w dół: {0}', { 0: columnLabel(column.id) })}
              disabled={index === edit.columns.length - 1}
              onClick={() => swap(index, index + 1)}
            >
              ↓
            </button>
          </li>
        ))}
      </ol>
      <label className="field">
        <span>{translate('Gęstość wierszy')}</span>
        <select value={edit.density} onChange={(event) => setEdit((e) => ({ ...e, density: event.target.value as Density }))}>
          <option value="compact">{translate('Zwarta')}</option>
          <option value="normal">{translate('Standardowa')}</option>
          <option value="comfortable">{translate('Wygodna')}</option>
        </select>
      </label>
      <footer className="modal-actions">
        <button type="button" onClick={() => setEdit(defaultTableLayout(listener))}>
          {translate('Przywróć domyślne')}
        </button>
        <button type="button" onClick={onClose}>
          {translate('Anuluj')}
        </button>
        <button type="button" className="primary" onClick={() => onSave(edit)}>
          {translate('Zapisz widok')}
        </button>
      </footer>
    </WorkspaceModal>
  );
}
