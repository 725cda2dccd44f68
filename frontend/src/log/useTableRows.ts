// The table's page of rows: sort, offset and size, and the one load of rows (or of the map's
// data) that may touch the state; only the newest load counts and at most one request is out.
import { useCallback, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { errorText, listenProgress, listenUntil, readPastGate } from '../bridge';
import { mapDataOf, sameMapData, sameSquares, type MapData } from '../map/mapModel';
import { correctedOffset, rowsRequest, type FilterState } from './tableLogic';
import type { Json } from '../types/json';
import type { Facet, LogFilter, MapRowsReply, QsoView, RowsReply, RowsSort, TablePage } from '../types/log';

export const EMPTY_MAP: MapData = { total: 0, unlocated: 0, stations: [] };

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

// The ticked ids a page read again still holds; the same set when it holds them all.
function keptTicks(held: ReadonlySet<string>, present: ReadonlySet<string>): ReadonlySet<string> {
  const kept = [...held].filter((id) => present.has(id));
  return kept.length === held.size ? held : new Set(kept);
}

export function usePaging() {
  const [sort, setSort] = useState<RowsSort>('time');
  const [descending, setDescending] = useState(true);
  const [offset, setOffset] = useState(0);
  const [limit, setLimit] = useState(25);
  return { sort, setSort, descending, setDescending, offset, setOffset, limit, setLimit };
}
export type Paging = ReturnType<typeof usePaging>;

export interface RowsInputs {
  page: TablePage;
  tab: string;
  mapTab: boolean;
  mapPlace: string;
  // The map's view as its south-west and north-east squares; none: the whole world.
  mapArea: readonly string[];
  // The map draws squares, not dots.
  mapSquares?: boolean;
  state: FilterState;
  focus: unknown;
  filter: LogFilter;
  paging: Paging;
  version: number;
  reload: number;
  onRows: RefObject<(rows: QsoView[], confirmations: Record<string, string[]>) => void>;
  // A page of another question starts with nothing checked; the same page read again keeps
  // the checked rows it still holds.
  setSelectedIds: Dispatch<SetStateAction<ReadonlySet<string>>>;
  setCountFor: Dispatch<SetStateAction<number | null>>;
}

export function useTableRows({ page, tab, mapTab, mapPlace, mapArea, mapSquares = false, state, focus, filter, paging, version, reload, onRows, setSelectedIds, setCountFor }: RowsInputs) {
  const { query, onlyNew, unconfirmed, confirmed, bands, modes, activities } = state;
  const { sort, descending, offset, setOffset, limit } = paging;
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [rows, setRows] = useState<QsoView[]>([]);
  const [total, setTotal] = useState(0);
  // Whether any rows reply came yet: before it, a total of nought is no count at all (the first
  // reads wait while the log's index is built).
  const [counted, setCounted] = useState(false);
  const [confirmations, setConfirmations] = useState<Record<string, string[]>>({});
  const [news, setNews] = useState<Record<string, string[]>>({});
  const [remembered, setRemembered] = useState<Record<string, Json>>({});
  const [facets, setFacets] = useState<{ bands: Facet[]; modes: Facet[]; activities: Facet[] } | null>(null);
  const [mapData, setMapData] = useState<MapData>(EMPTY_MAP);
  const [mapTotal, setMapTotal] = useState(0);
  // The map data's inputs once its answer came: until then the map says it is loading.
  const [mapFor, setMapFor] = useState('');
  // Whether the map data held came without the stations (the world's squares alone).
  const [mapSquaresOnly, setMapSquaresOnly] = useState(false);

  // What the shown rows answer, without the log's version: while the same question is asked
  // again after a change, the rows on the screen are still the operator's to open and tick.
  const question = JSON.stringify([page, query, sort, descending, offset, limit, tab, onlyNew, unconfirmed, confirmed, mapPlace, bands, modes, activities, focus, filter, mapTab]);
  const [shownFor, setShownFor] = useState<string | null>(null);
  const shownForRef = useRef(shownFor);
  shownForRef.current = shownFor;

  const loadToken = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: the cleanup bumps whatever it holds then
      loadToken.current++;
    };
  }, []);
  const schedule = useSingleFlight();

  // Takes a rows reply unless its total leaves the offset past the end: then the offset moves
  // to the new last page and that starts the next load. A reply to the question already shown
  // (a change elsewhere, a sync) keeps the ticks of the rows it still holds: a contact saved on
  // another screen must not untick what the operator chose.
  const apply = useCallback(
    (reply: RowsReply, at: number, size: number, again: boolean): boolean => {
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
      setCounted(true);
      const present = new Set((Array.isArray(reply.rows) ? reply.rows : []).map((row) => row.id));
      setSelectedIds((held) => (again ? keptTicks(held, present) : held.size ? new Set() : held));
      return true;
    },
    [setOffset, setSelectedIds],
  );

  const mapKey = JSON.stringify([query, bands]);
  // The view matters only once a reply had more stations than it lists: then the stations are
  // asked for the area shown (the squares always come whole).
  const [cutFor, setCutFor] = useState('');
  const areaKey = cutFor === mapKey ? JSON.stringify(mapArea) : '[]';
  // The world's squares come alone to a view that draws them (its stations too when few enough
  // for the labels to name): the first squares wait on the reply's transfer and parse, and the
  // world's dots they would not draw made it several times longer. Zoomed in, the area's read
  // brings the stations its labels name.
  const squaresOnly = mapSquares && areaKey === '[]';
  // What the map data held was asked for, with the log's version and reload then: a change in the
  // log moves one of them on, so the same question again (a return to the tab with nothing
  // changed meanwhile) has the same answer, and the map is not asked for it again.
  const mapAsked = useRef('');
  const mapRequest = useCallback(() => {
    const area = JSON.parse(areaKey) as string[];
    return readPastGate({ command: 'map_rows', query, bands, ...(area.length ? { area } : {}), ...(squaresOnly ? { squares_only: true } : {}) });
  }, [query, bands, areaKey, squaresOnly]);
  const mapQuestion = JSON.stringify([mapKey, areaKey, squaresOnly, version, reload]);
  // The map's read sent at the click on its tab: sent from the load below, it waited for the
  // page's switch of tabs (the map's frame laid out, the table's rows let go) and for the read
  // still out before it, 0.1–1.4 s on a busy machine. The load takes it when it asks the same.
  const earlyMap = useRef<{ question: string; reply: Promise<MapRowsReply | null> } | null>(null);
  const askMap = useCallback(() => {
    if (mapAsked.current === mapQuestion || earlyMap.current?.question === mapQuestion) return;
    const reply = mapRequest();
    // Its failure is the load's to show, when it takes it.
    reply.catch(() => {});
    earlyMap.current = { question: mapQuestion, reply };
  }, [mapQuestion, mapRequest]);
  useEffect(() => {
    const token = ++loadToken.current;
    const current = () => alive.current && token === loadToken.current;
    setLoading(true);
    setLoadError('');
    const at = offset;
    const loadedVersion = version;
    const asked = question;
    schedule(async () => {
      if (!current()) return;
      try {
        if (mapTab) {
          const placeRequest = mapPlace
            ? readPastGate({ command: 'rows', page, query, sort, descending, offset: at, limit, bands, grid: mapPlace })
            : Promise.resolve(null);
          const early = earlyMap.current;
          earlyMap.current = null;
          const asking =
            mapAsked.current === mapQuestion ? Promise.resolve(null) : early?.question === mapQuestion ? early.reply : mapRequest();
          const [map, place] = await Promise.all([asking, placeRequest]);
          if (!current()) return;
          if (map) {
            // The same places again (a change elsewhere in the log) leave the drawn map as it is.
            const fresh = mapDataOf(map);
            // The same squares keep the list the map drew them from: a read of another area
            // (its stations) then leaves the drawn squares alone.
            setMapData((held) => {
              const next = held.squares && fresh.squares && sameSquares(held.squares, fresh.squares) ? { ...fresh, squares: held.squares } : fresh;
              return sameMapData(held, next) ? held : next;
            });
            setMapTotal(fresh.total);
            setMapFor(mapKey);
            setMapSquaresOnly(squaresOnly);
            if ((fresh.omitted ?? 0) > 0) setCutFor(mapKey);
            mapAsked.current = mapQuestion;
          }
          if (place) {
            if (!apply(place, at, limit, shownForRef.current === asked)) return;
          } else {
            // No rows asked for: the table's count is not known until they are again.
            setRows([]);
            setTotal(0);
            setCounted(false);
          }
          setShownFor(asked);
          onRows.current(place?.rows ?? [], place?.confirmations ?? {});
        } else {
          const reply = await readPastGate(rowsRequest(page, filter, sort, descending, at, limit));
          if (!current()) return;
          setFacets({ bands: reply.bands ?? [], modes: reply.modes ?? [], activities: reply.activities ?? [] });
          if (!apply(reply, at, limit, shownForRef.current === asked)) return;
          setShownFor(asked);
          onRows.current(reply.rows ?? [], reply.confirmations ?? {});
        }
      } catch (failure) {
        if (!current()) return;
        setLoadError(errorText(failure));
        setShownFor(null);
        onRows.current([], {});
      }
      if (current()) {
        setLoading(false);
        // A load for a later version came after the snapshot read that followed the change.
        setCountFor((held) => (held !== null && held !== loadedVersion ? null : held));
      }
    });
  }, [page, query, sort, descending, offset, limit, version, reload, tab, onlyNew, unconfirmed, confirmed, mapPlace, bands, modes, activities, focus, filter, mapTab, mapKey, mapQuestion, mapRequest, squaresOnly, schedule, apply, onRows, setCountFor, question]);

  // Rows shown for another question than the one on its way (a search, a page, a sort) wait for
  // its answer; a read of the same question again does not take them away from the operator.
  const stale = loading && shownFor !== question;
  // The stations' layer shown over a reply of squares alone waits for its stations: until they
  // come the map has none to draw, and it is not done.
  const mapStationsMissing = mapSquaresOnly && !mapSquares;
  return { alive, loading, stale, loadError, rows, total, counted, confirmations, news, remembered, facets, mapData, mapTotal, mapFor, mapKey, mapStationsMissing, askMap };
}

// After an opening without the stored index the backend builds it, and the reads that need it
// wait: the table tells how far the build is rather than waiting silently.
export function useIndexBuild(alive: RefObject<boolean>) {
  const [indexBuild, setIndexBuild] = useState<{ done: number; total: number } | null>(null);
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
  }, [alive]);
  return indexBuild;
}
