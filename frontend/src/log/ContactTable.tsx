// The log table: one instance for the Log, Trash and To resolve sections, so that the search,
// sort, page size and filters survive a move among them. One page of rows at a time from the
// `rows` request; only the newest load may touch the state, and at most one request is out.
import { useVirtualizer } from '@tanstack/react-virtual';
import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { errorText, listenProgress, listenUntil, pickAdif, sendRequest, type Json } from '../bridge';
import { loadRetried } from '../chunks';
import { QRZ_WEB_NAME } from '../confirmations/qrz';
import { exportAdif } from '../import-export/exportAdif';
import { ImportDialog } from '../import-export/ImportDialog';
import { formatNumber, plural, translate } from '../language';
import { groupMapRows, type MapData } from '../map/mapModel';
import type { Preset, QsoView } from '../types';
import { IconMenu, PopupMenu } from './PopupMenu';
import { StatisticsView } from './StatisticsView';
import { TableSettingsDialog } from './TableSettingsDialog';
import { TableRow, type RowActions } from './TableRow';
import { applyLayout, CONFIRMATION_CHANNELS, groupHasChannel, layoutKey, loadTableLayout, normaliseLayout, storeTableLayout, type TableLayout } from './tableLayout';
import {
  PAGE_SIZES,
  correctedOffset,
  currentFilter,
  exportArguments,
  facetPillText,
  facetText,
  filterActive,
  lastPageOffset,
  nextSort,
  pageChoices,
  rangeText,
  readMapHighlight,
  rowsRequest,
  sameName,
  toggleFacet,
  writeMapHighlight,
  type ExportKind,
  type Facet,
  type RowsSort,
  type TablePage,
} from './tableLogic';
import './table.css';
import '../map/map.css';

export type { TablePage } from './tableLogic';
export interface TableFocus {
  ids: string[];
  label: string;
}
export interface ConfirmScope {
  selection: Json;
  count: number;
}

export interface ContactTableProps {
  page: TablePage;
  initialSearch: string;
  focus: TableFocus | null;
  preferenceKey?: string;
  listener?: boolean;
  myGrid?: string;
  selected: string | null;
  disabled: boolean;
  version: number;
  presets?: Preset[];
  // The whole trash as the snapshot counts it: emptying the trash erases all of it, whatever
  // the filters show of it.
  trashCount?: number;
  onSelect: (id: string) => void;
  onRows: (rows: QsoView[], confirmations: Record<string, string[]>) => void;
  onConfirm?: (rows: QsoView[], scope: ConfirmScope | null) => void;
  onConfirmations?: () => void;
  onPackages?: () => void;
  onCabrillo?: () => void;
  onFocusClear: () => void;
}

interface RowsReply {
  total: number;
  rows: QsoView[];
  news?: Record<string, string[]>;
  confirmations?: Record<string, string[]>;
  remembered?: Record<string, Json>;
  bands?: Facet[];
  modes?: Facet[];
  activities?: Facet[];
}

// The renderer and the base map come with the map's own chunk, on the first visit to the tab.
const LogMap = lazy(() => loadRetried(() => import('../map/LogMap')));

type Tab = 'table' | 'map' | 'stats';
type Pending = { kind: 'trash' } | { kind: 'purge' } | { kind: 'profile'; id: string | null; name: string };

// Fixed by density, so the window of drawn rows needs no measuring.
const ROW_HEIGHTS = { compact: 27, normal: 37, comfortable: 55 } as const;
const EMPTY_MAP: MapData = { total: 0, unlocated: 0, stations: [] };
const PAGE_TITLES: Record<TablePage, string> = { active: 'Łączności', trash: 'Kosz', conflicts: 'Do rozstrzygnięcia' };

// Runs jobs one at a time; a job queued while one runs replaces any job still waiting.
function useSingleFlight() {
  const running = useRef(false);
  const waiting = useRef<(() => Promise<void>) | null>(null);
  return useCallback((job: () => Promise<void>) => {
    const run = (next: () => Promise<void>) => {
      running.current = true;
      void next()
        .catch(() => {})
        .finally(() => {
          running.current = false;
          const queued = waiting.current;
          waiting.current = null;
          if (queued) run(queued);
        });
    };
    if (running.current) waiting.current = job;
    else run(job);
  }, []);
}

export function ContactTable(props: ContactTableProps) {
  const {
    page,
    focus,
    preferenceKey = 'default',
    listener = false,
    myGrid = '',
    selected,
    disabled,
    version,
    presets = [],
    onSelect,
    onConfirm,
    onConfirmations,
    onPackages,
    onCabrillo,
    onFocusClear,
  } = props;
  const onRows = useRef(props.onRows);
  onRows.current = props.onRows;

  const [tab, setTab] = useState<Tab>('table');
  const [searchText, setSearchText] = useState(props.initialSearch ?? '');
  const [query, setQuery] = useState(props.initialSearch ?? '');
  const [sort, setSort] = useState<RowsSort>('time');
  const [descending, setDescending] = useState(true);
  const [offset, setOffset] = useState(0);
  const [limit, setLimit] = useState(25);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [feedback, setFeedback] = useState('');
  const [rows, setRows] = useState<QsoView[]>([]);
  const [total, setTotal] = useState(0);
  const [confirmations, setConfirmations] = useState<Record<string, string[]>>({});
  const [news, setNews] = useState<Record<string, string[]>>({});
  const [remembered, setRemembered] = useState<Record<string, Json>>({});
  const [facets, setFacets] = useState<{ bands: Facet[]; modes: Facet[]; activities: Facet[] } | null>(null);
  const [onlyNew, setOnlyNew] = useState(false);
  const [unconfirmed, setUnconfirmed] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [bands, setBands] = useState<string[]>([]);
  const [modes, setModes] = useState<string[]>([]);
  const [activities, setActivities] = useState<string[]>([]);
  const [reload, setReload] = useState(0);
  const [mapData, setMapData] = useState<MapData>(EMPTY_MAP);
  const [mapTotal, setMapTotal] = useState(0);
  const [mapLayer, setMapLayer] = useState<'grids' | 'stations'>('grids');
  const [mapPlace, setMapPlace] = useState('');
  const [highlight, setHighlight] = useState<string[]>(() => readMapHighlight());
  // The map data's inputs once its answer came: until then the map says it is loading.
  const [mapFor, setMapFor] = useState('');
  // After an opening without the stored index the backend builds it, and the reads that need it
  // wait: the table tells how far the build is rather than waiting silently.
  const [indexBuild, setIndexBuild] = useState<{ done: number; total: number } | null>(null);

  const key = layoutKey(preferenceKey);
  const [layoutFor, setLayoutFor] = useState(`${key}|${listener}`);
  const [layout, setLayout] = useState<TableLayout>(() => loadTableLayout(key, listener));
  const [editing, setEditing] = useState<TableLayout | null>(null);

  const [selectedIds, setSelectedIds] = useState<ReadonlySet<string>>(() => new Set());
  const [allInFilter, setAllInFilter] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const [running, setRunning] = useState(false);
  const [emptyAsk, setEmptyAsk] = useState(false);
  // After an own change the frame's trash count is old until the change notification's
  // snapshot read, which comes with the next version: until a load of that version is done,
  // emptying waits, so its question never names a count from before the change.
  const [countFor, setCountFor] = useState<number | null>(null);
  const [contestCount, setContestCount] = useState(0);
  const [importPath, setImportPath] = useState<string | null>(null);

  // A new page: back to the table tab and the first rows; the all-in-filter mode and a pending
  // action belong to the page they were chosen on.
  const [shownPage, setShownPage] = useState(page);
  if (shownPage !== page) {
    setShownPage(page);
    if (page !== 'active') setTab('table');
    setOffset(0);
    setAllInFilter(false);
    setPending(null);
  }
  const versionRef = useRef(version);
  versionRef.current = version;
  // Without change notifications no new version comes: the count is taken as it stands.
  useEffect(() => {
    if (countFor === null) return;
    const timer = setTimeout(() => setCountFor(null), 3000);
    return () => clearTimeout(timer);
  }, [countFor]);
  if (layoutFor !== `${key}|${listener}`) {
    setLayoutFor(`${key}|${listener}`);
    setLayout(loadTableLayout(key, listener));
    setEditing(null);
  }

  const filterState = { query, onlyNew, unconfirmed, confirmed, bands, modes, activities };
  const filter = useMemo(
    () => currentFilter({ query, onlyNew, unconfirmed, confirmed, bands, modes, activities }, focus),
    [query, onlyNew, unconfirmed, confirmed, bands, modes, activities, focus],
  );
  const mapTab = tab === 'map' && page === 'active';

  // The search follows the field a quarter of a second after the last keystroke, as typed.
  useEffect(() => {
    if (searchText === query) return;
    const timer = setTimeout(() => {
      setQuery(searchText);
      setOffset(0);
    }, 250);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [searchText]);

  const loadToken = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      loadToken.current++;
    };
  }, []);
  const schedule = useSingleFlight();
  const offsetRef = useRef(offset);
  offsetRef.current = offset;

  // Takes a rows reply unless its total leaves the offset past the end: then the offset moves
  // to the new last page and that starts the next load.
  const apply = useCallback(
    (reply: RowsReply, at: number, size: number): boolean => {
      const corrected = correctedOffset(at, reply.total, size);
      if (corrected !== null) {
        setOffset(corrected);
        return false;
      }
      setRows(Array.isArray(reply.rows) ? reply.rows : []);
      setConfirmations(reply.confirmations ?? {});
      setNews(reply.news ?? {});
      setRemembered(reply.remembered ?? {});
      setTotal(reply.total);
      setSelectedIds(new Set());
      return true;
    },
    [],
  );

  const mapKey = JSON.stringify([query, bands]);
  useEffect(() => {
    const token = ++loadToken.current;
    const current = () => alive.current && token === loadToken.current;
    setLoading(true);
    setLoadError('');
    const at = offset;
    const loadedVersion = version;
    schedule(async () => {
      if (!current()) return;
      try {
        if (mapTab) {
          const placeRequest = mapPlace
            ? sendRequest<RowsReply>({ command: 'rows', page, query, sort, descending, offset: at, limit, bands, grid: mapPlace })
            : Promise.resolve(null);
          const [map, place] = await Promise.all([sendRequest<MapData>({ command: 'map_rows', query, bands }), placeRequest]);
          if (!current()) return;
          setMapData(map ?? EMPTY_MAP);
          setMapTotal(map?.total ?? 0);
          setMapFor(mapKey);
          if (place) {
            if (!apply(place, at, limit)) return;
          } else {
            setRows([]);
            setTotal(0);
          }
          onRows.current([...(place?.rows ?? []), ...(map?.stations ?? []).map((s) => s.row)], place?.confirmations ?? {});
        } else {
          const reply = await sendRequest<RowsReply>(rowsRequest(page, filter, sort, descending, at, limit));
          if (!current()) return;
          setFacets({ bands: reply.bands ?? [], modes: reply.modes ?? [], activities: reply.activities ?? [] });
          if (!apply(reply, at, limit)) return;
          onRows.current(reply.rows ?? [], reply.confirmations ?? {});
        }
      } catch (failure) {
        if (!current()) return;
        setLoadError(errorText(failure));
        onRows.current([], {});
      }
      if (current()) {
        setLoading(false);
        // A load for a later version came after the snapshot read that followed the change.
        setCountFor((held) => (held !== null && held !== loadedVersion ? null : held));
      }
    });
  }, [page, query, sort, descending, offset, limit, version, reload, tab, onlyNew, unconfirmed, confirmed, mapPlace, bands, modes, activities, focus, filter, mapTab, mapKey, schedule, apply]);

  useEffect(() => {
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const stop = listenUntil(
      listenProgress((payload) => {
        if (!alive.current || !payload || typeof payload !== 'object' || Array.isArray(payload) || payload.stage !== 'index') return;
        const done = Number(payload.done);
        const total = Number(payload.total);
        clearTimeout(quiet);
        if (!Number.isFinite(done) || !Number.isFinite(total) || done >= total) {
          setIndexBuild(null);
          return;
        }
        setIndexBuild({ done, total });
        // A build that stopped without its last report leaves no strip behind.
        quiet = setTimeout(() => setIndexBuild(null), 30_000);
      }),
    );
    return () => {
      clearTimeout(quiet);
      stop();
    };
  }, []);

  // The contest-session count decides whether the export menu offers Cabrillo.
  const hasCabrillo = !!onCabrillo;
  useEffect(() => {
    if (!hasCabrillo || page !== 'active') return;
    let live = true;
    sendRequest<Json[]>({ command: 'contest_sessions' })
      .then((list) => live && setContestCount(Array.isArray(list) ? list.length : 0))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [version, page, hasCabrillo]);

  // Back to the top of the list whenever another list is asked for.
  const scrollRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [offset, query, sort, descending, limit]);

  // Setters that also start again from the first rows.
  const fromStart = <T,>(set: (value: T) => void) => (value: T) => {
    set(value);
    setOffset(0);
  };
  const chooseTab = (next: Tab) => {
    setTab(next);
    setOffset(0);
  };

  const clearSelection = () => {
    setSelectedIds(new Set());
    setAllInFilter(false);
    setPending(null);
  };
  const selectionCount = allInFilter ? total : selectedIds.size;
  const selection: Json = allInFilter ? { filter: filter as unknown as Json } : { ids: [...selectedIds] };
  const showSelection = tab === 'table' && ((page === 'active' && !!onConfirm) || page === 'trash');

  const runBulk = async (request: { command: string; [key: string]: unknown }, message: (n: number) => string) => {
    setRunning(true);
    setFeedback('');
    try {
      const reply = (await sendRequest<Record<string, number>>(request)) ?? {};
      const n = reply.changed ?? reply.restored ?? reply.erased ?? 0;
      if (!alive.current) return;
      setFeedback(message(n));
      clearSelection();
      setCountFor(versionRef.current);
      setReload((r) => r + 1);
    } catch (failure) {
      if (!alive.current) return;
      setFeedback(errorText(failure));
      setPending(null);
    } finally {
      if (alive.current) setRunning(false);
    }
  };

  const emptyTrash = async () => {
    setEmptyAsk(false);
    setFeedback('');
    try {
      const reply = (await sendRequest<{ erased?: number }>({ command: 'empty_trash' })) ?? {};
      if (!alive.current) return;
      setFeedback(translate('Usunięto na zawsze: {0}. Zniknie też z pozostałych urządzeń.', { 0: formatNumber(reply.erased ?? 0) }));
      setCountFor(versionRef.current);
      setReload((r) => r + 1);
    } catch (failure) {
      if (alive.current) setFeedback(errorText(failure));
    }
  };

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
      if (path && alive.current) setImportPath(path);
    } catch (failure) {
      if (alive.current) setFeedback(errorText(failure));
    }
  };

  const saveLayout = (edited: TableLayout) => {
    const held = normaliseLayout(edited);
    setLayout(held);
    setEditing(null);
    setFeedback(
      storeTableLayout(key, held)
        ? translate('Zapisano ustawienia tabeli.')
        : translate('Układ zmieniony na tę sesję. Nie udało się zapisać ustawień przeglądarki.'),
    );
  };

  const rowsBlocked = disabled || loading || !!loadError;
  const openRow = (event: MouseEvent, id: string) => {
    if (rowsBlocked) return;
    if ((event.target as Element).closest('button, a, input, select, label')) return;
    const chosen = window.getSelection?.();
    if (chosen && chosen.toString() !== '') return;
    onSelect(id);
  };

  const applied = useMemo(() => applyLayout(layout), [layout]);
  const rowHeight = ROW_HEIGHTS[layout.density];

  const pageRowsSelected = rows.length > 0 && rows.every((r) => selectedIds.has(r.id));
  const toggleRow = (id: string, checked: boolean) => {
    setPending(null);
    if (allInFilter) {
      setAllInFilter(false);
      setSelectedIds(new Set(rows.map((r) => r.id).filter((r) => r !== id)));
      return;
    }
    setSelectedIds((before) => {
      const next = new Set(before);
      if (checked) next.add(id);
      else next.delete(id);
      return next;
    });
  };

  const sortHeader = (key: RowsSort, label: string) => {
    const current = sort === key;
    return (
      <button
        type="button"
        className="sort-button"
        onClick={() => {
          const next = nextSort(sort, descending, key);
          setSort(next.sort);
          setDescending(next.descending);
          setOffset(0);
        }}
      >
        {label}
        {current ? (descending ? ' ↓' : ' ↑') : ''}
      </button>
    );
  };
  const SORTABLE: Partial<Record<string, RowsSort>> = { time: 'time', call: 'call', band: 'band', mode: 'mode' };

  const emptyState = (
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

  // The rows' handlers stay one object for the table's life, so memoised rows are not redrawn
  // for a new closure; each call reaches the newest state.
  const latest = useRef({ openRow, toggleRow, onSelect, onConfirm });
  latest.current = { openRow, toggleRow, onSelect, onConfirm };
  const rowActions = useMemo<RowActions>(
    () => ({
      open: (event, id) => latest.current.openRow(event, id),
      toggle: (id, checked) => latest.current.toggleRow(id, checked),
      select: (id) => latest.current.onSelect(id),
      confirm: (row) => latest.current.onConfirm?.([row], { selection: { ids: [row.id] }, count: 1 }),
    }),
    [],
  );
  const renderRow = (row: QsoView, withSelection: boolean) => (
    <TableRow
      key={row.id}
      row={row}
      remembered={remembered}
      confirmations={confirmations}
      news={news}
      myGrid={myGrid}
      columns={applied.columns}
      page={page}
      confirmable={page === 'active' && !!onConfirm}
      withSelection={withSelection}
      selected={row.id === selected}
      checked={allInFilter || selectedIds.has(row.id)}
      disabled={disabled || loading}
      blocked={rowsBlocked}
      height={rowHeight}
      actions={rowActions}
    />
  );

  const tableContents = (withSelection: boolean, virtual: boolean) => {
    if (loading && rows.length === 0) return <p className="empty">{translate('Wczytywanie łączności…')}</p>;
    if (rows.length === 0) return emptyState;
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
                  {sortKey ? sortHeader(sortKey, column.label) : column.label}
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
  };

  const pages = Math.max(1, Math.ceil(total / limit));
  const currentPage = Math.floor(offset / limit) + 1;
  // A large log has tens of thousands of pages: the list offers a few dozen of them around the
  // current one, made once per page and count, not on every tick of a row's box.
  const pageOptions = useMemo(
    () =>
      pageChoices(currentPage, pages).map((page) => (
        <option key={page} value={page}>
          {page}
        </option>
      )),
    [currentPage, pages],
  );
  const pagingBar = (
    <nav className="paging-bar" aria-label={translate('Strony łączności')}>
      <span className="paging-range" role="status">
        {loading ? translate('Wczytywanie…') : loadError ? translate('Nie odświeżono') : rangeText(offset, rows.length, total)}
      </span>
      {total > limit && (
        <span className="paging-controls">
          <button type="button" aria-label={translate('Pierwsza strona')} disabled={loading || offset === 0} onClick={() => setOffset(0)}>
            «
          </button>
          <button type="button" disabled={loading || offset === 0} onClick={() => setOffset(Math.max(0, offset - limit))}>
            {translate('Poprzednia')}
          </button>
          <label>
            {translate('Strona')}{' '}
            <select
              aria-label={translate('Strona łączności')}
              value={currentPage}
              disabled={loading}
              onChange={(event) => setOffset((Number(event.target.value) - 1) * limit)}
            >
              {pageOptions}
            </select>{' '}
            {translate('z')} {pages}
          </label>
          <button type="button" disabled={loading || offset + limit >= total} onClick={() => setOffset(offset + limit)}>
            {translate('Następna')}
          </button>
          <button
            type="button"
            aria-label={translate('Ostatnia strona')}
            disabled={loading || offset + limit >= total}
            onClick={() => setOffset(lastPageOffset(total, limit))}
          >
            »
          </button>
        </span>
      )}
      <label className="page-size">
        {translate('Na stronie')}{' '}
        <select
          value={limit}
          onChange={(event) => {
            setLimit(Number(event.target.value));
            setOffset(0);
          }}
        >
          {PAGE_SIZES.map((size) => (
            <option key={size} value={size}>
              {size}
            </option>
          ))}
        </select>
      </label>
    </nav>
  );

  const confirmationChoice = confirmed ? 'confirmed' : unconfirmed ? 'unconfirmed' : 'all';
  const CHOICE_LABELS = { all: translate('Wszystkie'), confirmed: translate('Potwierdzone'), unconfirmed: translate('Bez potwierdzenia') };
  const filters = (
    <div className="table-filters">
      {focus && (
        <span className="filter-pill pressed">
          {focus.label}
          <button type="button" className="pill-clear" aria-label={translate('Wyczyść filtr: {0}', { 0: focus.label })} onClick={onFocusClear}>
            ×
          </button>
        </span>
      )}
      <FacetPill label={translate('Pasmo')} facets={facets?.bands ?? []} chosen={bands} set={fromStart(setBands)} clearText={translate('Wszystkie pasma')} />
      <FacetPill label={translate('Emisja')} facets={facets?.modes ?? []} chosen={modes} set={fromStart(setModes)} clearText={translate('Wszystkie emisje')} />
      <FacetPill
        label={translate('Profil')}
        facets={facets?.activities ?? []}
        chosen={activities}
        set={fromStart(setActivities)}
        clearText={translate('Wszystkie profile')}
      />
      <PopupMenu
        label={translate('Potwierdzenie')}
        button={confirmationChoice === 'all' ? 'QSL ▾' : `QSL: ${CHOICE_LABELS[confirmationChoice].toLowerCase()}`}
        buttonClass="filter-pill"
        pressed={confirmationChoice !== 'all'}
      >
        {(close) =>
          (['all', 'confirmed', 'unconfirmed'] as const).map((choice) => (
            <button
              key={choice}
              type="button"
              role="menuitemradio"
              aria-checked={confirmationChoice === choice}
              onClick={() => {
                close();
                setConfirmed(choice === 'confirmed');
                setUnconfirmed(choice === 'unconfirmed');
                setOffset(0);
              }}
            >
              {CHOICE_LABELS[choice]}
            </button>
          ))
        }
      </PopupMenu>
      {confirmationChoice !== 'all' && (
        <button
          type="button"
          className="pill-clear"
          aria-label={translate('Wyczyść filtr: {0}', { 0: translate('Potwierdzenie') })}
          onClick={() => {
            setConfirmed(false);
            setUnconfirmed(false);
            setOffset(0);
          }}
        >
          ×
        </button>
      )}
      <button
        type="button"
        className="filter-pill star"
        aria-pressed={onlyNew}
        aria-label={translate('Tylko new one')}
        title={translate('Tylko new one')}
        onClick={() => {
          setOnlyNew((v) => !v);
          setOffset(0);
        }}
      >
        ★
      </button>
    </div>
  );

  const active = filterActive(filterState);
  const fileActions = (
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
            {active && (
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
              onConfirm(allInFilter ? [] : rows.filter((r) => selectedIds.has(r.id)), { selection, count: selectionCount });
            else onConfirmations();
          }}
        >
          {listener ? translate('Potwierdzenia: karta QSL, eQSL') : translate('Potwierdzenia: {0}, eQSL, LoTW, plik QSL', { 0: QRZ_WEB_NAME })}
        </button>
      )}
    </div>
  );

  const shownTrash = props.trashCount ?? total;
  const countOld = countFor !== null;
  const emptyTrashGroup = page === 'trash' && shownTrash > 0 && (
    <div className="empty-trash" role="group" aria-label={translate('Kosz')}>
      {emptyAsk ? (
        <>
          <span>{translate('Usunąć na zawsze wszystko z kosza ({0})? Nie da się tego cofnąć.', { 0: formatNumber(shownTrash) })}</span>
          <button type="button" autoFocus onClick={() => setEmptyAsk(false)}>
            {translate('Anuluj')}
          </button>
          <button type="button" className="danger" disabled={disabled || loading || countOld} onClick={() => void emptyTrash()}>
            {translate('Tak, opróżnij kosz')}
          </button>
        </>
      ) : (
        <button type="button" disabled={disabled || loading || countOld} onClick={() => setEmptyAsk(true)}>
          {translate('Opróżnij kosz…')}
        </button>
      )}
    </div>
  );

  const question = (text: string, confirm: string, danger: boolean, go: () => void) => (
    <>
      <span className="strip-question">{text}</span>
      <button type="button" className={danger ? 'danger' : 'primary'} autoFocus disabled={running} onClick={go}>
        {confirm}
      </button>
      <button type="button" disabled={running} onClick={() => setPending(null)}>
        {translate('Anuluj')}
      </button>
    </>
  );
  const countedContacts = (n: number) => plural(n, 'łączność', 'łączności', 'łączności');
  const strip = tab === 'table' && selectionCount > 0 && (page === 'active' || page === 'trash') && (
    <div className="selection-strip" role="group" aria-label={translate('Zaznaczone QSO')}>
      {page === 'active' && !pending && (
        <>
          <button type="button" className="quiet" aria-label={translate('Wyczyść zaznaczenie')} onClick={clearSelection}>
            ✕
          </button>
          <span>
            {translate('Zaznaczone: {0}', { 0: formatNumber(selectionCount) })}
            {allInFilter && ` ${translate('— wszystkie w filtrze')}`}
          </span>
          <span className="separator" aria-hidden="true" />
          {presets.length > 0 && (
            <PopupMenu label={translate('Profil pracy')} button={`${translate('Profil pracy')} ▾`} disabled={disabled || loading}>
              {(close) => (
                <>
                  <p className="eyebrow">{translate('Przypisz profil pracy')}</p>
                  {presets.map((preset) => (
                    <button key={preset.id} type="button" role="menuitem" onClick={() => (close(), setPending({ kind: 'profile', id: preset.id, name: preset.name }))}>
                      {preset.name}
                    </button>
                  ))}
                  <button type="button" role="menuitem" className="muted" onClick={() => (close(), setPending({ kind: 'profile', id: null, name: '' }))}>
                    {translate('— bez profilu —')}
                  </button>
                </>
              )}
            </PopupMenu>
          )}
          <button type="button" className="danger" disabled={disabled || loading} onClick={() => setPending({ kind: 'trash' })}>
            {translate('Przenieś do kosza')}
          </button>
        </>
      )}
      {page === 'active' &&
        pending?.kind === 'trash' &&
        question(
          translate('Przenieść {0} do kosza? Można je stamtąd przywrócić.', { 0: countedContacts(selectionCount) }),
          translate('Przenieś do kosza'),
          true,
          () =>
            void runBulk({ command: 'trash_contacts', selection }, (n) => translate('Przeniesiono do kosza: {0}.', { 0: formatNumber(n) })),
        )}
      {page === 'active' &&
        pending?.kind === 'profile' &&
        (pending.id
          ? question(
              translate('Przypisać profil „{0}” {1}?', { 0: pending.name, 1: plural(selectionCount, 'łączności', 'łącznościom', 'łącznościom') }),
              translate('Przypisz'),
              false,
              () =>
                void runBulk({ command: 'assign_activity', selection, activity: pending.id }, (n) =>
                  translate('Profil „{0}”: {1}.', { 0: pending.name, 1: countedContacts(n) }),
                ),
            )
          : question(translate('Zdjąć profil pracy z {0}?', { 0: countedContacts(selectionCount) }), translate('Zdejmij'), false, () =>
              void runBulk({ command: 'assign_activity', selection, activity: null }, (n) =>
                translate('Zdjęto profil pracy: {0}.', { 0: countedContacts(n) }),
              ),
            ))}
      {page === 'trash' && !pending && (
        <>
          <button type="button" className="quiet" aria-label={translate('Wyczyść zaznaczenie')} onClick={clearSelection}>
            ✕
          </button>
          <span>{translate('Zaznaczone: {0}', { 0: formatNumber(selectionCount) })}</span>
          <span className="separator" aria-hidden="true" />
          <button
            type="button"
            disabled={disabled || loading || running}
            onClick={() =>
              void runBulk({ command: 'restore_contacts', ids: [...selectedIds] }, (n) => translate('Przywrócono: {0}.', { 0: formatNumber(n) }))
            }
          >
            {translate('Przywróć ({0})', { 0: formatNumber(selectionCount) })}
          </button>
          <button type="button" className="danger" disabled={disabled || loading || running} onClick={() => setPending({ kind: 'purge' })}>
            {translate('Usuń na zawsze…')}
          </button>
        </>
      )}
      {page === 'trash' &&
        pending?.kind === 'purge' &&
        question(translate('Usunąć na zawsze {0}? Nie da się tego cofnąć.', { 0: countedContacts(selectionCount) }), translate('Usuń na zawsze'), true, () =>
          void runBulk({ command: 'purge_contacts', ids: [...selectedIds] }, (n) => translate('Usunięto na zawsze: {0}.', { 0: formatNumber(n) })),
        )}
    </div>
  );

  // No answer yet for what the map is asked to show: counts of nought would only mislead.
  const mapWaiting = mapTab && mapFor !== mapKey;
  // Places as the map draws them, counted per confirmation channel.
  const highlightFacets: Facet[] = useMemo(() => {
    const groups = [...groupMapRows(mapData.stations ?? [], mapLayer).groups.values()];
    return CONFIRMATION_CHANNELS.map((c) => ({
      name: c.id,
      label: translate(c.label),
      count: groups.filter((g) => groupHasChannel(g, [c.id])).length,
    }));
  }, [mapData, mapLayer]);

  const mapTools = (
    <div className="map-tools">
      <span role="group" aria-label={translate('Na mapie')}>
        {(['grids', 'stations'] as const).map((layer) => (
          <button
            key={layer}
            type="button"
            aria-pressed={mapLayer === layer}
            onClick={() => {
              setMapLayer(layer);
              setMapPlace('');
            }}
          >
            {layer === 'grids' ? translate('Kwadraty') : translate('Stacje')}
          </button>
        ))}
      </span>
      <FacetPill
        label={translate('Pasmo')}
        facets={(mapData.bands ?? []).map((b) => ({ name: b.band, count: b.count }))}
        chosen={bands}
        set={fromStart(setBands)}
        clearText={translate('Wszystkie pasma')}
      />
      <FacetPill
        label={translate('Potwierdzone')}
        facets={highlightFacets}
        chosen={highlight}
        set={(ids) => {
          setHighlight(ids);
          writeMapHighlight(ids);
        }}
        clearText={translate('Bez wyróżnienia')}
        extraClass="highlight"
      />
      <span>{mapWaiting ? translate('Wczytywanie łączności na mapę…') : translate('{0} QSO w filtrze', { 0: formatNumber(mapTotal) })}</span>
    </div>
  );

  const title = translate(PAGE_TITLES[page]);
  const badge = mapWaiting ? '…' : formatNumber(mapTab ? mapTotal : total);
  return (
    <section className="panel contact-table" data-screen="ContactTable" data-page={page}>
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
        {page === 'active' && !mapTab && filters}
        {emptyTrashGroup}
        {mapTab && mapTools}
        {page === 'active' && tab === 'table' && fileActions}
        {tab === 'table' && (
          <button type="button" className="icon-action" aria-label={translate('Ustawienia tabeli')} data-tip={translate('Ustawienia tabeli')} onClick={() => setEditing(layout)}>
            ⚙
          </button>
        )}
      </div>
      {strip}
      {indexBuild && (
        <p className="index-build" role="status">
          <progress max={indexBuild.total || 1} value={indexBuild.done} aria-hidden="true" />
          {translate('Przygotowanie dziennika do przeglądania: {0} z {1} łączności…', {
            0: formatNumber(indexBuild.done),
            1: formatNumber(indexBuild.total),
          })}
        </p>
      )}
      {feedback && (
        <p className="table-feedback" role="status">
          {feedback}
        </p>
      )}
      {loadError && (
        <div className="load-error" role="alert">
          <span>{loadError}</span>
          <button type="button" onClick={() => setReload((r) => r + 1)}>
            {translate('Spróbuj ponownie')}
          </button>
        </div>
      )}
      {mapTab ? (
        <div className="map-area">
          <Suspense fallback={<p className="hint map-loading">{translate('Wczytywanie mapy…')}</p>}>
            <LogMap
              data={mapWaiting ? EMPTY_MAP : mapData}
              loading={mapWaiting}
              selected={selected ?? null}
              myGrid={myGrid}
              layer={mapLayer}
              highlight={highlight}
              place={mapPlace}
              onPlace={setMapPlace}
            >
              {mapPlace && (
                <section className="place-list" aria-label={translate('Łączności z {0}', { 0: mapPlace })}>
                  <header>
                    <strong>{mapPlace}</strong> {translate('{0} QSO', { 0: formatNumber(total) })}
                    <button type="button" aria-label={translate('Zamknij łączności z {0}', { 0: mapPlace })} onClick={() => setMapPlace('')}>
                      ×
                    </button>
                  </header>
                  {tableContents(false, false)}
                </section>
              )}
            </LogMap>
          </Suspense>
        </div>
      ) : tab === 'stats' && page === 'active' ? (
        <StatisticsView filter={filter} version={version} />
      ) : (
        <>
          <div className="table-scroll" ref={scrollRef}>
            {tableContents(showSelection, true)}
          </div>
          {pagingBar}
        </>
      )}
      {editing && <TableSettingsDialog layout={editing} listener={listener} onSave={saveLayout} onClose={() => setEditing(null)} />}
      {importPath && (
        <ImportDialog
          path={importPath}
          presets={presets}
          onDone={() => setReload((r) => r + 1)}
          onClose={() => setImportPath(null)}
        />
      )}
    </section>
  );
}

// Only the rows in sight (and a margin) are drawn, between two spacer rows; scrolling redraws
// this body alone, and of its rows only those that came into the window.
function WindowedBody({
  rows,
  rowHeight,
  scrollRef,
  span,
  render,
}: {
  rows: QsoView[];
  rowHeight: number;
  scrollRef: RefObject<HTMLDivElement | null>;
  span: number;
  render: (row: QsoView) => ReactNode;
}) {
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    // The window is redrawn in React's own batch rather than synchronously inside the scroll
    // event, so new rows may come a frame after the scroll: the margin holds a few wheel notches
    // (100 pixels each) beyond the view each way.
    overscan: 10,
    useFlushSync: false,
  });
  useEffect(() => virtualizer.measure(), [rowHeight, virtualizer]);
  const items = virtualizer.getVirtualItems();
  const top = items.length ? items[0].start : 0;
  const bottom = items.length ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;
  return (
    <tbody>
      {top > 0 && (
        <tr className="spacer" aria-hidden="true" style={{ height: top }}>
          <td colSpan={span} />
        </tr>
      )}
      {items.map((item) => rows[item.index] && render(rows[item.index]))}
      {bottom > 0 && (
        <tr className="spacer" aria-hidden="true" style={{ height: bottom }}>
          <td colSpan={span} />
        </tr>
      )}
    </tbody>
  );
}

function FacetPill({
  label,
  facets,
  chosen,
  set,
  clearText,
  extraClass,
}: {
  label: string;
  facets: Facet[];
  chosen: string[];
  set: (names: string[]) => void;
  clearText: string;
  extraClass?: string;
}): ReactNode {
  if (facets.length === 0 && chosen.length === 0) return null;
  return (
    <>
      <PopupMenu
        label={label}
        button={facetPillText(label, facets, chosen)}
        buttonClass={['filter-pill', extraClass].filter(Boolean).join(' ')}
        pressed={chosen.length > 0}
        panelClass="facet-menu"
        role="dialog"
      >
        {() => (
          <>
            <div className="facet-grid">
              {facets.map((facet) => (
                <button
                  key={facet.name}
                  type="button"
                  className={facet.count === 0 ? 'faded' : undefined}
                  aria-pressed={chosen.some((c) => sameName(c, facet.name))}
                  onClick={() => set(toggleFacet(chosen, facet.name))}
                >
                  {facetText(facet, facet.name)} <span className="facet-count">{formatNumber(facet.count)}</span>
                </button>
              ))}
            </div>
            <footer>
              <button type="button" disabled={chosen.length === 0} onClick={() => set([])}>
                {clearText}
              </button>
            </footer>
          </>
        )}
      </PopupMenu>
      {chosen.length > 0 && (
        <button type="button" className="pill-clear" aria-label={translate('Wyczyść filtr: {0}', { 0: label })} onClick={() => set([])}>
          ×
        </button>
      )}
    </>
  );
}
