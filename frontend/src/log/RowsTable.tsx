// The rows as a table: column heads with sorting, the select-all box and menu, and the body
// (windowed in the table tab, whole in the map's list of a place), or the empty state.
import type { ReactNode, RefObject } from 'react';
import { formatNumber, translate } from '../language';
import type { Selection } from './BulkActions';
import { PopupMenu } from '../kit/PopupMenu';
import { columnLabel, type applyLayout } from './tableLayout';
import { nextSort } from './tableLogic';
import type { Paging } from './useTableRows';
import { WindowedBody } from './WindowedBody';
import type { QsoView, RowsSort, TablePage } from '../types/log';

const SORTABLE: Partial<Record<string, RowsSort>> = { time: 'time', call: 'call', band: 'band', mode: 'mode' };

export interface RowsTableProps {
  withSelection: boolean;
  virtual: boolean;
  rows: QsoView[];
  total: number;
  loading: boolean;
  disabled: boolean;
  query: string;
  page: TablePage;
  applied: ReturnType<typeof applyLayout>;
  rowHeight: number;
  paging: Paging;
  selection: Selection;
  scrollRef: RefObject<HTMLDivElement | null>;
  renderRow: (row: QsoView, withSelection: boolean) => ReactNode;
}

export function RowsTable({ withSelection, virtual, rows, total, loading, disabled, query, page, applied, rowHeight, paging, selection, scrollRef, renderRow }: RowsTableProps) {
  const { sort, descending } = paging;
  const { selectedIds, allInFilter, setAllInFilter, setSelectedIds, setPending, clearSelection } = selection;

  const sortHeader = (key: RowsSort, label: string) => {
    const current = sort === key;
    return (
      <button
        type="button"
        className="sort-button"
        onClick={() => {
          const next = nextSort(sort, descending, key);
          paging.setSort(next.sort);
          paging.setDescending(next.descending);
          paging.setOffset(0);
        }}
      >
        {label}
        {current ? (descending ? ' ↓' : ' ↑') : ''}
      </button>
    );
  };

  if (loading && rows.length === 0) return <p className="empty">{translate('Wczytywanie łączności…')}</p>;
  if (rows.length === 0)
    return (
      <div className="empty-state">
        <h3>
          {query !== ''
            ? translate('Brak wyników')
            : page === 'active'
              ? translate('Miejsce na Twoją pierwszą łączność')
              : page === 'trash'
                ? translate('Kosz jest pusty')
                : translate('Nie ma konfliktów')}
        </h3>
        <p>{query !== '' ? translate('Zmień wyszukiwanie.') : translate('Tutaj pojawią się łączności z tego dziennika.')}</p>
      </div>
    );
  const pageRowsSelected = rows.length > 0 && rows.every((r) => selectedIds.has(r.id));
  const span = applied.columns.length + (withSelection ? 1 : 0) + (page !== 'active' ? 1 : 0);
  return (
    <table className={applied.className} style={{ minWidth: applied.minWidth }} aria-busy={loading || undefined}>
      <colgroup>
        {withSelection && <col style={{ width: 34 }} />}
        {applied.columns.map(({ column, style }) => (
          <col key={column.id} style={{ width: style.width, minWidth: style.minWidth }} />
        ))}
        {page !== 'active' && <col style={{ width: 120 }} />}
      </colgroup>
      <thead>
        <tr>
          {withSelection && (
            <th className="cell-select" aria-sort="none">
              <input
                type="checkbox"
                aria-label={translate('Zaznacz QSO na tej stronie')}
                checked={allInFilter || pageRowsSelected}
                disabled={disabled || loading}
                onChange={(event) => {
                  setAllInFilter(false);
                  setPending(null);
                  setSelectedIds(event.target.checked ? new Set(rows.map((r) => r.id)) : new Set());
                }}
              />
              {page !== 'trash' && (
                <PopupMenu label={translate('Co zaznaczyć')} button="▾" tip buttonClass="select-menu" disabled={disabled || loading}>
                  {(close) => (
                    <>
                      <p className="eyebrow">{translate('Zaznacz')}</p>
                      <button
                        type="button"
                        role="menuitem"
                        onClick={() => {
                          close();
                          setAllInFilter(false);
                          setPending(null);
                          setSelectedIds(new Set(rows.map((r) => r.id)));
                        }}
                      >
                        {translate('Tę stronę')} <strong>{formatNumber(rows.length)}</strong>
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        onClick={() => {
                          close();
                          setSelectedIds(new Set());
                          setPending(null);
                          setAllInFilter(true);
                        }}
                      >
                        {translate('Wszystkie w filtrze')} <strong>{formatNumber(total)}</strong>
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        onClick={() => {
                          close();
                          clearSelection();
                        }}
                      >
                        {translate('Nic')}
                      </button>
                    </>
                  )}
                </PopupMenu>
              )}
            </th>
          )}
          {applied.columns.map(({ column, style }) => {
            const sortKey = SORTABLE[column.id];
            const ariaSort = sortKey && sortKey === sort ? (descending ? 'descending' : 'ascending') : 'none';
            return (
              <th
                key={column.id}
                className={`cell-${column.id}${column.pinned ? ' pinned' : ''}`}
                style={column.pinned ? { position: 'sticky', left: style.left, zIndex: 3 } : undefined}
                aria-sort={ariaSort}
                scope="col"
              >
                {sortKey ? sortHeader(sortKey, columnLabel(column.id)) : columnLabel(column.id)}
              </th>
            );
          })}
          {page !== 'active' && (
            <th className="cell-action" aria-sort="none">
              <span className="visually-hidden">{translate('Akcja')}</span>
            </th>
          )}
        </tr>
      </thead>
      {virtual ? (
        <WindowedBody rows={rows} rowHeight={rowHeight} scrollRef={scrollRef} span={span} render={(row) => renderRow(row, withSelection)} />
      ) : (
        <tbody>{rows.map((row) => renderRow(row, withSelection))}</tbody>
      )}
    </table>
  );
}
