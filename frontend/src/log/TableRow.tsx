// One row of the contact table. Rows are memoised on plain props and a handler object that
// never changes, so a scroll that moves the window draws only the rows that came into it, and a
// ticked box redraws only its own row.
import { memo, type MouseEvent } from 'react';
import { QRZ_WEB_NAME } from '../confirmations/qrz';
import { translate, useLanguage } from '../language';
import { Marks, cellContent, channelSummary, confirmationChannels, shownContact, DASH } from './TableCells';
import type { AppliedColumn } from './tableLayout';
import type { QsoView, TablePage } from '../types/log';

// Handlers of every row; the table keeps one object whose methods call its newest closures.
export interface RowActions {
  open: (event: MouseEvent, id: string) => void;
  toggle: (id: string, checked: boolean) => void;
  select: (id: string) => void;
  confirm: (row: QsoView) => void;
}

export interface TableRowProps {
  row: QsoView;
  // The page's own records, unchanged between loads.
  remembered: Record<string, unknown>;
  confirmations: Record<string, string[]>;
  news: Record<string, string[]>;
  myGrid: string;
  columns: AppliedColumn[];
  page: TablePage;
  confirmable: boolean;
  withSelection: boolean;
  selected: boolean;
  checked: boolean;
  // The controls while a load or the frame holds them, and the row's opening while the rows
  // are blocked (also by a failed load).
  disabled: boolean;
  blocked: boolean;
  height: number;
  actions: RowActions;
}

export const TableRow = memo(function TableRow({
  row,
  remembered,
  confirmations,
  news,
  myGrid,
  columns,
  page,
  confirmable,
  withSelection,
  selected,
  checked,
  disabled,
  blocked,
  height,
  actions,
}: TableRowProps) {
  // Memoised: a new language would otherwise leave the rows in the old one.
  useLanguage();
  const contact = shownContact(row, remembered);
  const channels = contact ? confirmationChannels(contact, confirmations[row.id], confirmable) : [];
  const summary = channelSummary(channels);
  const confirmedNames = channels.filter((c) => c.confirmed).map((c) => c.name);
  const start = contact?.start_utc ?? '';
  const call = contact?.call ?? '';
  const marks = confirmable ? (
    <button
      type="button"
      className="marks-button"
      title={translate('{0}\n\nKliknij, aby potwierdzić przez {1} lub plik QSL.', { 0: summary, 1: QRZ_WEB_NAME })}
      aria-label={translate('Potwierdzenia QSO {0} {1}: {2}', {
        0: call,
        1: start,
        2: confirmedNames.length ? confirmedNames.join(', ') : translate('brak'),
      })}
      disabled={disabled}
      onClick={() => actions.confirm(row)}
    >
      <Marks channels={channels} />
    </button>
  ) : (
    <span title={summary} aria-label={confirmedNames.length ? confirmedNames.join(' · ') : translate('Brak potwierdzenia')}>
      <Marks channels={channels} />
    </span>
  );
  // The row's mark and its work profile go on a line of their own under the call: beside it,
  // in the call column's width, they were cut to a letter or two.
  // The row says it briefly; its title says why.
  const unshared = row.unshared ? translate('Nieudostępniona') : '';
  const mark = row.conflict ? (
    <span className="state-mark amber">{translate('Konflikt')}</span>
  ) : row.deleted && page !== 'trash' ? (
    // In the trash every row is, and the mark only took the work profile's room.
    <span className="state-mark">{translate('W koszu')}</span>
  ) : null;
  const activity = contact?.fields?.APP_VANTREL_ACTIVITY_NAME;
  const extra = [
    row.conflict ? translate('Konflikt') : row.deleted && page !== 'trash' ? translate('W koszu') : '',
    row.unshared ? translate('Nieudostępniona: ten komputer usunięto') : '',
    activity ?? '',
  ]
    .filter(Boolean)
    .join(' · ');
  const callButton = (
    <span className={`call-stack${extra ? ' two-line' : ''}`}>
      <button type="button" className="call-button" disabled={blocked} onClick={() => actions.select(row.id)}>
        {contact ? contact.call : translate('Usunięta łączność')}
      </button>
      {extra && (
        <span className="call-extra" title={extra}>
          {mark}
          {unshared && <span className="state-mark amber">{unshared}</span>}
          {activity && <small className="activity">{activity}</small>}
        </span>
      )}
    </span>
  );
  const context = { myGrid, news: news[row.id], marks, callButton };
  return (
    <tr className={`clickable${selected ? ' selected' : ''}`} style={{ height }} onClick={(event) => actions.open(event, row.id)}>
      {withSelection && (
        <td className="cell-select">
          <input
            type="checkbox"
            aria-label={translate('Zaznacz QSO {0} {1}', { 0: call, 1: start })}
            checked={checked}
            disabled={disabled}
            onChange={(event) => actions.toggle(row.id, event.target.checked)}
          />
        </td>
      )}
      {columns.map(({ column, style }) => {
        const cell = cellContent(column.id, contact, context);
        const classes = [`cell-${column.id}`, column.pinned ? 'pinned' : '', cell.className ?? ''].filter(Boolean).join(' ');
        return (
          <td
            key={column.id}
            className={classes}
            style={column.pinned ? { position: 'sticky', left: style.left, zIndex: 1 } : undefined}
            title={cell.tip && cell.tip !== DASH ? cell.tip : undefined}
          >
            {cell.content}
          </td>
        );
      })}
      {page !== 'active' && (
        <td className="cell-action">
          <button type="button" disabled={disabled} onClick={() => actions.select(row.id)}>
            {page === 'trash' ? translate('Przywróć…') : translate('Rozstrzygnij…')}
          </button>
        </td>
      )}
    </tr>
  );
});
