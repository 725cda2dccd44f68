// The log table: one instance for the Log, Trash and To resolve sections, so that the search,
// sort, page size and filters survive a move among them. One page of rows at a time from the
// `rows` request; only the newest load may touch the state, and at most one request is out.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { ImportDialog } from '../import-export/ImportDialog';
import { InterruptedImport } from '../import-export/InterruptedImport';
import { formatNumber, translate } from '../language';
import { EmptyTrashGroup, SelectionStrip, useSelection, type ChangeContext } from './BulkActions';
import { currentContact } from '../kit/facts';
import { MapArea, MapTools, useMapView } from './MapTab';
import { PagingBar } from './PagingBar';
import { RowsTable } from './RowsTable';
import { StatisticsView } from './StatisticsView';
import { TableFilters, useTableFilter } from './TableFilter';
import { TableSettingsDialog } from './TableSettingsDialog';
import { TableRow, type RowActions } from './TableRow';
import { FileActions, TableToolbar, useContestCount, type Tab } from './TableToolbar';
import { applyLayout, layoutKey, loadTableLayout, normaliseLayout, storeTableLayout, type TableLayout } from './tableLayout';
import { filterActive } from './tableLogic';
import { useIndexBuild, usePaging, useTableRows } from './useTableRows';
import type { Json } from '../types/json';
import type { QsoView, TablePage } from '../types/log';
import type { Preset } from '../types/operating';
import type { ImportNote } from '../types/files';
import type { ConfirmScope } from '../types/confirmations';
import './table.css';
import '../map/map.css';

// The map's stations of the whole world.

export interface TableFocus {
  ids: string[];
  label: string;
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
  importNote?: ImportNote;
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

// Fixed by density, so the window of drawn rows needs no measuring.
const ROW_HEIGHTS = { compact: 27, normal: 37, comfortable: 55 } as const;
const PAGE_TITLES: Record<TablePage, string> = { active: 'Łączności', trash: 'Kosz', conflicts: 'Do rozstrzygnięcia' };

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
  const paging = usePaging();
  const { offset, setOffset, sort, descending, limit } = paging;
  const restart = () => setOffset(0);
  const tableFilter = useTableFilter(props.initialSearch, focus, restart);
  const { filter, state: filterState } = tableFilter;
  const [feedback, setFeedback] = useState('');
  const [reload, setReload] = useState(0);
  const mapView = useMapView();
  const { mapPlace } = mapView;

  const key = layoutKey(preferenceKey);
  const [layoutFor, setLayoutFor] = useState(`${key}|${listener}`);
  const [layout, setLayout] = useState<TableLayout>(() => loadTableLayout(key, listener));
  const [editing, setEditing] = useState<TableLayout | null>(null);

  const selection = useSelection();
  const { selectedIds, setSelectedIds, allInFilter, setAllInFilter, setPending } = selection;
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
  if (layoutFor !== `${key}|${listener}`) {
    setLayoutFor(`${key}|${listener}`);
    setLayout(loadTableLayout(key, listener));
    setEditing(null);
  }

  const mapTab = tab === 'map' && page === 'active';
  const loaded = useTableRows({
    page,
    tab,
    mapTab,
    mapPlace,
    // The stations follow the view (the dots, or the squares' labels); every square comes whatever it shows.
    mapArea: mapView.mapArea,
    mapSquares: mapView.mapLayer === 'grids',
    state: filterState,
    focus,
    filter,
    paging,
    version,
    reload,
    onRows,
    setSelectedIds,
    setCountFor: selection.setCountFor,
  });
  const { alive, loading, stale, loadError, rows, total, mapData, mapTotal } = loaded;
  const indexBuild = useIndexBuild(alive);
  const contestCount = useContestCount(!!onCabrillo, page, version);

  // Back to the top of the list whenever another list is asked for.
  const scrollRef = useRef<HTMLDivElement>(null);
  const query = filterState.query;
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [offset, query, sort, descending, limit]);

  // Setters that also start again from the first rows.
  const fromStart = <T,>(set: (value: T) => void) => (value: T) => {
    set(value);
    setOffset(0);
  };
  const chooseTab = (next: Tab) => {
    // The map's read goes out with the click, before the switch of tabs is drawn.
    if (next === 'map' && page === 'active' && tab !== 'map') loaded.askMap();
    setTab(next);
    setOffset(0);
  };

  const selectionCount = allInFilter ? total : selectedIds.size;
  const selectionRequest: Json = allInFilter ? { filter: filter as unknown as Json } : { ids: [...selectedIds] };
  const showSelection = tab === 'table' && ((page === 'active' && !!onConfirm) || page === 'trash');
  const change: ChangeContext = { alive, versionRef, setFeedback, setReload };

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

  const rowsBlocked = disabled || stale || !!loadError;
  const openRow = (event: MouseEvent, id: string) => {
    if (rowsBlocked) return;
    if ((event.target as Element).closest('button, a, input, select, label')) return;
    const chosen = window.getSelection?.();
    if (chosen && chosen.toString() !== '') return;
    onSelect(id);
  };

  const applied = useMemo(() => applyLayout(layout), [layout]);
  const rowHeight = ROW_HEIGHTS[layout.density];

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
      remembered={loaded.remembered}
      confirmations={loaded.confirmations}
      news={loaded.news}
      myGrid={myGrid}
      columns={applied.columns}
      page={page}
      confirmable={page === 'active' && !!onConfirm}
      withSelection={withSelection}
      selected={row.id === selected}
      checked={allInFilter || selectedIds.has(row.id)}
      disabled={disabled || stale}
      blocked={rowsBlocked}
      height={rowHeight}
      actions={rowActions}
    />
  );
  const rowsTable = (withSelection: boolean, virtual: boolean) => (
    <RowsTable
      withSelection={withSelection}
      virtual={virtual}
      rows={rows}
      total={total}
      loading={loading}
      disabled={disabled}
      query={query}
      page={page}
      applied={applied}
      rowHeight={rowHeight}
      paging={paging}
      selection={selection}
      scrollRef={scrollRef}
      renderRow={renderRow}
    />
  );

  const shownTrash = props.trashCount ?? total;
  // No answer yet for what the map is asked to show: counts of nought would only mislead.
  const mapWaiting = mapTab && (loaded.mapFor !== loaded.mapKey || loaded.mapStationsMissing);
  // Once shown, the map stays (hidden) while the table or the statistics are: back on its tab it
  // shows at once, drawn as it was left.
  const mapKept = useRef(false);
  if (mapTab) mapKept.current = true;
  // The selected contact's locator, kept from the rows it was last among: the map finds its place.
  const selectedGrid = useRef({ id: '', grid: '' });
  const selectedRow = selected ? rows.find((r) => r.id === selected) : undefined;
  if (selectedRow) selectedGrid.current = { id: selectedRow.id, grid: currentContact(selectedRow)?.gridsquare ?? '' };

  const title = translate(PAGE_TITLES[page]);
  const badge = mapWaiting || (!mapTab && !loaded.counted) ? '…' : formatNumber(mapTab ? mapTotal : total);
  return (
    <section className="panel contact-table" data-screen="ContactTable" data-page={page}>
      <TableToolbar
        page={page}
        tab={tab}
        title={title}
        badge={badge}
        chooseTab={chooseTab}
        searchText={tableFilter.searchText}
        setSearchText={tableFilter.setSearchText}
        onSettings={tab === 'table' ? () => setEditing(layout) : null}
      >
        {page === 'active' && !mapTab && (
          <TableFilters filter={tableFilter} facets={loaded.facets} focus={focus} onFocusClear={onFocusClear} fromStart={fromStart} restart={restart} />
        )}
        {page === 'trash' && shownTrash > 0 && (
          <EmptyTrashGroup shownTrash={shownTrash} selection={selection} disabled={disabled} loading={loading} change={change} />
        )}
        {mapTab && (
          <MapTools view={mapView} mapData={mapData} mapTotal={mapTotal} waiting={mapWaiting} bands={filterState.bands} setBands={fromStart(tableFilter.setBands)} />
        )}
        {page === 'active' && tab === 'table' && (
          <FileActions
            alive={alive}
            disabled={disabled}
            listener={listener}
            rows={rows}
            total={total}
            filter={filter}
            filterActive={filterActive(filterState)}
            selectedIds={selectedIds}
            allInFilter={allInFilter}
            selectionCount={selectionCount}
            selectionRequest={selectionRequest}
            contestCount={contestCount}
            setFeedback={setFeedback}
            onImport={setImportPath}
            onConfirm={onConfirm}
            onConfirmations={onConfirmations}
            onPackages={onPackages}
            onCabrillo={onCabrillo}
          />
        )}
      </TableToolbar>
      {indexBuild && (
        <p className="index-build" role="status">
          <progress max={indexBuild.total || 1} value={indexBuild.done} aria-hidden="true" />
          {translate('Przygotowanie dziennika do przeglądania: {0} z {1} łączności…', {
            0: formatNumber(indexBuild.done),
            1: formatNumber(indexBuild.total),
          })}
        </p>
      )}
      {page === 'active' && <InterruptedImport note={props.importNote} />}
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
      {mapKept.current && (
        <MapArea
          hidden={!mapTab}
          view={mapView}
          mapData={mapData}
          waiting={mapWaiting}
          selected={mapTab ? selected : null}
          selectedGrid={selectedGrid.current.id === selected ? selectedGrid.current.grid : ''}
          myGrid={myGrid}
          placeTotal={total}
          placeRows={mapTab && mapPlace ? rowsTable(false, false) : null}
        />
      )}
      {mapTab ? null : tab === 'stats' && page === 'active' ? (
        <StatisticsView filter={filter} version={version} />
      ) : (
        <>
          {/* The selection's strip lies over the table's foot, rows moving nowhere: inserted above
              them, it pushed every row down under the pointer at the first check. */}
          <div className="table-area">
            <div className="table-scroll" ref={scrollRef}>
              {rowsTable(showSelection, true)}
            </div>
            {tab === 'table' && selectionCount > 0 && (page === 'active' || page === 'trash') && (
              <SelectionStrip
                page={page}
                selection={selection}
                selectionCount={selectionCount}
                selectionRequest={selectionRequest}
                presets={presets}
                disabled={disabled}
                loading={loading}
                change={change}
              />
            )}
          </div>
          <PagingBar paging={paging} loading={stale} loadError={loadError} shown={rows.length} total={total} />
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
