// The bar above the log table: the page's tabs with their count, the search field, the tools the
// tab brings (given as children) and the table settings button; and the file actions it offers.
import { useEffect, useState, type ReactNode, type RefObject } from 'react';
import { errorText, pickAdif, readPastGate } from '../bridge';
import { QRZ_WEB_NAME } from '../confirmations/qrz';
import { exportAdif } from '../import-export/exportAdif';
import { formatNumber, translate } from '../language';
import { IconMenu } from '../kit/PopupMenu';
import { exportArguments, type ExportKind } from './tableLogic';
import type { ConfirmScope } from '../types/confirmations';
import type { Json } from '../types/json';
import type { LogFilter, QsoView, TablePage } from '../types/log';

export type Tab = 'table' | 'map' | 'stats';

export function TableToolbar({
  page,
  tab,
  title,
  badge,
  chooseTab,
  searchText,
  setSearchText,
  onSettings,
  children,
}: {
  page: TablePage;
  tab: Tab;
  title: string;
  badge: string;
  chooseTab: (tab: Tab) => void;
  searchText: string;
  setSearchText: (text: string) => void;
  // Only where the tab has a table to set up.
  onSettings: (() => void) | null;
  children: ReactNode;
}) {
  return (
    <div className="table-toolbar">
      <div className="table-tabs">
        <button type="button" aria-pressed={tab === 'table' || page !== 'active'} onClick={() => chooseTab('table')}>
          {title} <span className="count-badge">{badge}</span>
        </button>
        {page === 'active' && (
          <>
            <button type="button" aria-pressed={tab === 'map'} onClick={() => chooseTab('map')}>
              {translate('Mapa')}
            </button>
            <button type="button" aria-pressed={tab === 'stats'} onClick={() => chooseTab('stats')}>
              {translate('Statystyki')}
            </button>
          </>
        )}
      </div>
      <label className="table-search">
        <span className="visually-hidden">{translate('Szukaj w logu')}</span>
        <input
          type="search"
          aria-label={translate('Szukaj w logu')}
          placeholder={translate('Znak, notatka, referencja…')}
          value={searchText}
          onChange={(event) => setSearchText(event.target.value)}
        />
      </label>
      {children}
      {onSettings && (
        <button type="button" className="icon-action" aria-label={translate('Ustawienia tabeli')} data-tip={translate('Ustawienia tabeli')} onClick={onSettings}>
          ⚙
        </button>
      )}
    </div>
  );
}

// The contest-session count decides whether the export menu offers Cabrillo.
export function useContestCount(enabled: boolean, page: TablePage, version: number) {
  const [contestCount, setContestCount] = useState(0);
  useEffect(() => {
    if (!enabled || page !== 'active') return;
    let live = true;
    readPastGate({ command: 'contest_sessions' })
      .then((list) => live && setContestCount(Array.isArray(list) ? list.length : 0))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [version, page, enabled]);
  return contestCount;
}

export interface FileActionsProps {
  alive: RefObject<boolean>;
  disabled: boolean;
  listener: boolean;
  rows: QsoView[];
  total: number;
  filter: LogFilter;
  filterActive: boolean;
  selectedIds: ReadonlySet<string>;
  allInFilter: boolean;
  selectionCount: number;
  selectionRequest: Json;
  contestCount: number;
  setFeedback: (text: string) => void;
  onImport: (path: string) => void;
  onConfirm?: (rows: QsoView[], scope: ConfirmScope | null) => void;
  onConfirmations?: () => void;
  onPackages?: () => void;
  onCabrillo?: () => void;
}

// Import, the export menu and the confirmations button of the Log page.
export function FileActions(props: FileActionsProps) {
  const { alive, disabled, listener, rows, total, filter, selectedIds, allInFilter, selectionCount, contestCount, setFeedback } = props;
  const { onConfirm, onConfirmations, onPackages, onCabrillo } = props;

  const exportContacts = async (kind: ExportKind) => {
    setFeedback('');
    const args = exportArguments(kind, [...selectedIds], allInFilter, filter, total);
    try {
      const line = await exportAdif(args.ids, args.filter, args.count);
      if (line && alive.current) setFeedback(line);
    } catch (failure) {
      if (alive.current) setFeedback(errorText(failure));
    }
  };

  const importAdif = async () => {
    setFeedback('');
    try {
      const path = await pickAdif();
      if (path && alive.current) props.onImport(path);
    } catch (failure) {
      if (alive.current) setFeedback(errorText(failure));
    }
  };

  return (
    <div className="file-actions">
      <button type="button" title={translate('Import ADIF')} disabled={disabled} onClick={() => void importAdif()}>
        {translate('Import ADIF…')}
      </button>
      <IconMenu
        label={translate('Eksport')}
        disabled={disabled || total === 0}
        icon={<path d="M12 3v12m0 0-5-5m5 5 5-5M4 17v3h16v-3" fill="none" stroke="currentColor" strokeWidth="2" />}
      >
        {(close) => (
          <>
            {selectionCount > 0 && (
              <button type="button" role="menuitem" onClick={() => (close(), void exportContacts('selection'))}>
                {translate('Zaznaczone')} <strong>{formatNumber(selectionCount)}</strong>
              </button>
            )}
            {props.filterActive && (
              <button type="button" role="menuitem" onClick={() => (close(), void exportContacts('results'))}>
                {translate('Wyniki wyszukiwania')} <strong>{formatNumber(total)}</strong>
              </button>
            )}
            <button type="button" role="menuitem" onClick={() => (close(), void exportContacts('whole'))}>
              {translate('Cały dziennik · ADIF')}
            </button>
            {onCabrillo && contestCount > 0 && !listener && (
              <button type="button" role="menuitem" onClick={() => (close(), onCabrillo())}>
                {translate('Zawody · Cabrillo…')}
              </button>
            )}
            {onPackages && (
              <>
                <hr />
                <button type="button" role="menuitem" onClick={() => (close(), onPackages())}>
                  {translate('Paczka dla programu…')}
                </button>
              </>
            )}
          </>
        )}
      </IconMenu>
      {onConfirmations && (
        <button
          type="button"
          title={
            selectionCount > 0 ? translate('Potwierdzenia: zaznaczone ({0})', { 0: formatNumber(selectionCount) }) : translate('Potwierdzenia')
          }
          disabled={disabled}
          onClick={() => {
            if (selectionCount > 0 && onConfirm)
              onConfirm(allInFilter ? [] : rows.filter((r) => selectedIds.has(r.id)), { selection: props.selectionRequest, count: selectionCount });
            else onConfirmations();
          }}
        >
          {listener ? translate('Potwierdzenia: karta QSL, eQSL') : translate('Potwierdzenia: {0}, eQSL, LoTW, plik QSL', { 0: QRZ_WEB_NAME })}
        </button>
      )}
    </div>
  );
}
