// The map tab's drawing: the log's places over the built-in world base map. The first squares
// are drawn here on a 2D canvas of their own, straight from the reply; the renderer, its worker
// and the base map come in a chunk of their own (./renderer) once those squares are shown.
import type * as maplibregl from 'maplibre-gl';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { formatNumber, translate, useLanguage } from '../language';
import { gridLines, locatorAt, locatorBounds, locatorCase } from '../kit/locator';
import { CONFIRMATION_CHANNELS } from '../kit/channels';
import { useDarkTheme } from '../kit/theme';
import { loadRetried } from '../chunks';
import { Icon } from '../icons';
import {
  GRATICULE,
  PALETTES,
  SQUARE_FILL_LAYERS,
  WORLD_BOUNDS,
  baseStyle,
  cellRing,
  compactPlaces,
  drawFirstSquares,
  firstSquares,
  worldProjection,
  fitLocatorBounds,
  gridLevel,
  groupMapData,
  mapPlaces,
  paletteProperties,
  placeAt,
  placeContacts,
  placeKey,
  placeLabel,
  placeStations,
  type BaseMapText,
  type CompactPlaces,
  type Grouping,
  type MapData,
  type PlaceList,
  type MapStation,
  type MapLayer,
} from './mapModel';

type Renderer = typeof import('./renderer');
let renderer: Promise<Renderer> | null = null;
function loadRenderer(): Promise<Renderer> {
  renderer ??= loadRetried(() => import('./renderer')).catch((error: unknown) => {
    renderer = null;
    throw error;
  });
  return renderer;
}

interface BaseMapTexts {
  land: string;
  coast: string;
  borders: string;
}

// The workers start once the first squares are on the screen (or the renderer is made without
// them): each reads and compiles the renderer's worker script before it takes any work, and
// started before them they did so beside the map's reply and the first squares, on a machine of
// few cores.
let warmed = false;
function warmWorkers(module: Renderer) {
  if (warmed) return;
  warmed = true;
  module.maplibregl.prewarm();
}

// The world's view draws the 1:110m base map; from zoom FINE_ZOOM, where its coarse coastlines
// would show, the 1:50m one takes its place, loaded then. Seven times the points of the coarse
// one, it kept the workers cutting tiles for many seconds before the first squares.
const FINE_ZOOM = 3;
// How long the map waits for the first places before it is made without them.
const PLACES_WAIT_MS = 1500;
const parse = (text: BaseMapTexts): BaseMapText => ({ land: JSON.parse(text.land), coast: JSON.parse(text.coast), borders: JSON.parse(text.borders) });
let coarse: BaseMapText | null = null;
function base(module: Renderer) {
  coarse ??= parse(module.coarseText);
  return coarse;
}
let fine: Promise<BaseMapText> | null = null;
function fineBase(): Promise<BaseMapText> {
  fine ??= loadRetried(() => import('virtual:base-map')).then(parse, (error: unknown) => {
    fine = null;
    throw error;
  });
  return fine;
}

const EMPTY: GeoJSON.FeatureCollection = { type: 'FeatureCollection', features: [] };
const NO_PLACES: PlaceList = { places: [], keys: new Map(), invalid: 0 };

function setData(map: maplibregl.Map, source: string, data: GeoJSON.GeoJSON): Promise<void> {
  return (map.getSource(source) as maplibregl.GeoJSONSource | undefined)?.setData(data) ?? Promise.resolve();
}

const BASE_SOURCES = ['graticule', 'land', 'coast', 'borders'];

// The land, coastlines and borders of one base map in their sources. Once their tiles are in and
// the renderer has settled, one more frame is asked for: on a busy machine the real window now
// and then kept a frame drawn before the land's tiles came, the water, grid and borders on the
// screen and never the land, until something moved the view.
function setBase(map: maplibregl.Map, text: BaseMapText) {
  const written = Promise.all([
    setData(map, 'graticule', GRATICULE),
    setData(map, 'land', text.land),
    setData(map, 'coast', text.coast),
    setData(map, 'borders', text.borders),
  ]);
  written.then(
    () => {
      const check = () => {
        if (!BASE_SOURCES.every((source) => map.isSourceLoaded(source))) return;
        map.off('sourcedata', check);
        map.once('idle', () => requestAnimationFrame(() => map.triggerRepaint()));
      };
      map.on('sourcedata', check);
      check();
    },
    () => {},
  );
}

// The places of `key` on their way to the screen; `cancel` gives them up for newer ones.
interface PlacesWrite {
  key: string;
  cancel: () => void;
}

// Follows places of `key` from `written` (the worker has them) until the tiles holding them are
// loaded, then asks for a frame: the one after it shows them, at whatever zoom, without waiting
// for a move of the view, and `drawn` is told then.
function followWrite(map: maplibregl.Map, key: string, written: Promise<unknown>, drawn: (key: string) => void): PlacesWrite {
  let current = true;
  const shown = () => {
    if (current) drawn(key);
  };
  const check = () => {
    if (!current || !map.isSourceLoaded('squares') || !map.isSourceLoaded('stations')) return;
    map.off('sourcedata', check);
    map.once('render', shown);
    map.triggerRepaint();
  };
  written.then(
    () => {
      if (!current) return;
      map.on('sourcedata', check);
      check();
    },
    () => {},
  );
  return {
    key,
    cancel: () => {
      current = false;
      map.off('sourcedata', check);
      map.off('render', shown);
    },
  };
}

// How many of `total` places the hidden list holds while `shown` (else none). Laying out tens of
// thousands of its buttons at once held back the frame with the squares by seconds, and steps of
// a fixed size still held the page's thread for a second or two each on a slow machine: the list
// grows in idle time instead, a step at a time, each step as many parts as the last step's cost
// says fit in the time the page has to spare (laid out within the step, so that its cost is
// known and no frame waits behind it). The first step waits a moment after the canvas drew.
const LIST_PART = 200;
const LIST_PAUSE = 500;
// The most a step may take (and what it takes where the page tells no idle time).
const LIST_BUDGET_MS = 16;
// Not every web view offers it.
const idleCallbacks = typeof window !== 'undefined' && typeof window.requestIdleCallback === 'function';
// Without a canvas, the list is all there is: whole at once.
function useListedCount(total: number, shown: boolean, atOnce: boolean, list: RefObject<HTMLElement | null>): number {
  const [count, setCount] = useState(0);
  const countRef = useRef(0);
  // What a part costs, as the last steps measured it (a first guess before any).
  const partMs = useRef(4);
  useEffect(() => {
    if (!shown || atOnce) {
      countRef.current = 0;
      setCount(0);
      return;
    }
    let timer = 0;
    let idleHandle = 0;
    const step = (spare: number) => {
      // A list without a box (its tab went away before it was told) lays out nothing: a step
      // measured then taught the next ones that thousands of places cost nothing, and the first
      // step back on the tab held the page for seconds.
      if (!list.current || list.current.getClientRects().length === 0) {
        later(LIST_PAUSE);
        return;
      }
      // Within a frame's time whatever the idle time told: what a step leaves unmeasured
      // (painting, collecting garbage) comes on top.
      const parts = Math.max(1, Math.min(40, Math.floor(Math.min(spare, LIST_BUDGET_MS) / partMs.current)));
      const before = countRef.current;
      const started = performance.now();
      countRef.current = Math.min(total, before + parts * LIST_PART);
      flushSync(() => setCount(countRef.current));
      // Laid out now, inside the measured step, rather than in the next frame.
      list.current?.getBoundingClientRect();
      const spent = performance.now() - started;
      const added = (countRef.current - before) / LIST_PART;
      if (added > 0) partMs.current = Math.max(0.05, 0.5 * partMs.current + (0.5 * spent) / added);
      // Without idle time told, a pause as long as the step after it leaves the page at least
      // half of its thread (the renderer's tiles, the keys typed) while the list grows.
      if (countRef.current < total) later(idleCallbacks ? 0 : Math.max(LIST_BUDGET_MS, spent));
    };
    const later = (pause: number) => {
      timer = window.setTimeout(() => {
        if (idleCallbacks) idleHandle = window.requestIdleCallback((deadline) => step(deadline.timeRemaining()), { timeout: 1000 });
        else step(LIST_BUDGET_MS);
      }, pause);
    };
    if (countRef.current < total) later(LIST_PAUSE);
    return () => {
      window.clearTimeout(timer);
      if (idleHandle) window.cancelIdleCallback(idleHandle);
    };
  }, [total, shown, atOnce, list]);
  if (!shown) return 0;
  return atOnce ? total : Math.min(count, total);
}

// Whether the element has a box on the screen: none while it or a box around it is hidden.
function useShown(element: RefObject<HTMLElement | null>): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    const box = element.current;
    if (!box || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(([entry]) => setShown(entry.contentRect.width > 0 || entry.contentRect.height > 0));
    observer.observe(box);
    return () => observer.disconnect();
  }, [element]);
  return shown;
}

// One part of the list of places, drawn again only when its own places, the chosen one among
// them or the language change. Each part is a box of its own, with no role: the list's own box
// holds a part for every few hundred places rather than every place, so that a step that adds a
// part lays out that part alone (with a box per place, each step laid out every place before it
// again, a step the slower the longer the list).
const PlaceItems = memo(function PlaceItems({
  entries,
  summaries,
  place,
  onPlace,
}: {
  entries: ReadonlyArray<[string, MapStation[]]>;
  summaries: Grouping['summaries'];
  place: string;
  onPlace: (key: string) => void;
  language: string;
}) {
  return (
    <div className="map-place-part">
      {entries.map(([key, group]) => (
        <div role="listitem" key={key}>
          <button type="button" aria-pressed={key === place} onClick={() => onPlace(key)}>
            {translate('{0}: {1}, stacje: {2}', {
              0: key,
              1: placeContacts(group, summaries?.get(key)),
              2: String(placeStations(group, summaries?.get(key))),
            })}
          </button>
        </div>
      ))}
    </div>
  );
});

// Gives the renderer the places to show, unless it has them or has them on their way.
function writePlaces(map: maplibregl.Map, features: CompactPlaces, write: RefObject<PlacesWrite | null>, drawn: (key: string) => void) {
  if (write.current?.key === features.key) return;
  write.current?.cancel();
  const written = Promise.all([setData(map, 'squares', features.squares), setData(map, 'stations', features.stations)]);
  write.current = followWrite(map, features.key, written, drawn);
}

// The view moved to `bounds` (the contacts' places), or to the whole world.
function fitView(map: maplibregl.Map, bounds: maplibregl.LngLatBoundsLike | null) {
  if (bounds) map.fitBounds(bounds, { padding: 40, maxZoom: 7, duration: 300 });
  else map.fitBounds(WORLD_BOUNDS, { duration: 300 });
}

// Where the Escape key must not clear the place: typing, and any dialog.
function escapeBlocked(event: KeyboardEvent): boolean {
  if (event.defaultPrevented) return true;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest('input, textarea, select, [role="dialog"]')) return true;
  return document.querySelector('[role="dialog"]') !== null;
}

export interface LogMapProps {
  data: MapData;
  // The contacts are still on their way: the map says so instead of showing counts of nought.
  loading?: boolean;
  selected: string | null;
  // The locator of the selected contact, when the table knows it.
  selectedGrid?: string;
  myGrid: string;
  layer: MapLayer;
  highlight: string[];
  place: string;
  onPlace: (key: string) => void;
  // Told the squares at the view's corners (south-west, north-east) when the view comes to rest;
  // none when it shows every longitude.
  onArea?: (area: readonly string[]) => void;
  children?: ReactNode;
}

// The view as its corner squares, for the stations the reply lists.
function viewArea(map: maplibregl.Map): string[] {
  const view = map.getBounds();
  const west = view.getWest();
  const east = view.getEast();
  // Nearly every longitude: the world, as the first view shows it.
  if (east - west >= 350) return [];
  const wrap = (lon: number) => ((((lon + 180) % 360) + 360) % 360) - 180;
  return [locatorAt(wrap(west), view.getSouth(), 4), locatorAt(wrap(east), view.getNorth(), 4)];
}

export function LogMap({ data, loading = false, selected, selectedGrid = '', myGrid, layer, highlight, place, onPlace, onArea, children }: LogMapProps) {
  const dark = useDarkTheme();
  const canvasRef = useRef<HTMLDivElement | null>(null);
  const cellRef = useRef<HTMLDivElement | null>(null);
  const mapRef = useRef<maplibregl.Map | null>(null);
  const onPlaceRef = useRef(onPlace);
  onPlaceRef.current = onPlace;
  const onAreaRef = useRef(onArea);
  onAreaRef.current = onArea;
  const [loaded, setLoaded] = useState(false);
  // Why the map cannot be drawn: the window offers no WebGL, or the renderer's chunk did not load.
  const [failure, setFailure] = useState<'webgl' | 'chunk' | null>(null);
  const unavailable = failure !== null;
  // Bumped by the hint's button: the renderer's chunk is asked for again.
  const [attempt, setAttempt] = useState(0);
  const hoverRef = useRef<{ locator: string; corner: [number, number] | null }>({ locator: '', corner: null });
  const appliedDark = useRef(dark);
  const darkRef = useRef(dark);
  darkRef.current = dark;

  // The renderer is made once the first squares are on the screen (below), or at once when there
  // are none to draw first. Until then the page makes only what those squares need, straight from
  // the reply's squares: the places, their renderer's features and the grouping come after them.
  const [making, setMaking] = useState(false);
  // Whether the first squares are on the screen (or there were none to draw first). A renderer
  // made while the places were still on their way (they took long) has the empty ones meanwhile.
  const [settled, setSettled] = useState(false);
  const light = !settled && layer === 'grids' && !(making && loading);
  const first = useMemo(() => (light ? firstSquares(data, place, highlight) : null), [light, data, place, highlight]);
  // The grouping's lists of stations (the pointer's labels, the hidden list) are made only once
  // the squares are drawn, or when the pointer first asks for a label.
  const placeList = useMemo(() => (light ? NO_PLACES : mapPlaces(data, layer)), [light, data, layer]);
  const placesRef = useRef<PlaceList>(placeList);
  placesRef.current = placeList;
  const groupingOf = useRef(() => groupMapData(data, layer));
  groupingOf.current = () => groupMapData(data, layer);
  const features = useMemo(() => (light ? null : compactPlaces(placeList, layer, place, highlight)), [light, placeList, layer, place, highlight]);
  const placeTotal = placeList.places.length;
  // What the canvas shows (the key of its places) and what it has drawn: until the renderer has
  // drawn new places, the canvas says the contacts are on their way.
  const writeRef = useRef<PlacesWrite | null>(null);
  const [drawnKey, setDrawnKey] = useState<string | null>(null);
  const featuresRef = useRef(features);
  featuresRef.current = features;
  // Whether the base map's land, coastlines and borders are in their sources: they join once the
  // first places are drawn (or none are on their way), so that the workers cut the squares' tiles
  // and the page uploads and draws them without the base map's beside them.
  const baseJoined = useRef(false);
  // The map is made once the first places are in, or once they have been waited for a while:
  // made before them, it had its workers cut the base map and the empty places first, and the
  // squares' tiles waited behind them.
  // Started once the places have come, in the very render that brings them.
  const [waited, setWaited] = useState(!loading);
  const started = waited || !loading;
  // The first squares' own layer (below).
  const firstRef = useRef<HTMLCanvasElement | null>(null);
  const firstDrawn = useRef(false);
  const [firstShown, setFirstShown] = useState(false);
  useEffect(() => {
    if (started) return;
    const timer = window.setTimeout(() => setWaited(true), PLACES_WAIT_MS);
    return () => window.clearTimeout(timer);
  }, [started]);
  const drawing =
    !unavailable &&
    (features ? drawnKey !== features.key && features.squares.features.length + features.stations.features.length > 0 : (first?.places ?? 0) > 0);
  const drawnNow = features !== null && drawnKey === features.key;
  // The list of places for assistive technology comes once the canvas has drawn them: tens of
  // thousands of its buttons took the page seconds to lay out, ahead of the squares. The canvas's
  // region stays busy until the list is whole.
  // Away from the tab (the host hides the map) the list goes, and comes back in steps as it came
  // first: laying its tens of thousands of buttons out again at once held the map's return to its
  // tab by two seconds and more in the program's window.
  const listRef = useRef<HTMLDivElement | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const shown = useShown(rootRef);
  const listed = useListedCount(placeTotal, unavailable || (shown && drawnNow), unavailable, listRef);
  // Made once the list starts to grow, not on the way to the first squares.
  const listing = listed > 0;
  // The squares' entries read their squares' records alone: a reply of other stations with the
  // same squares (a read of the area zoomed into) leaves the list as it is.
  const listSource = layer === 'grids' && data.squares ? data.squares : data;
  const { chunks: placeChunks, summaries } = useMemo(() => {
    if (!listing) return { chunks: [], summaries: undefined };
    const grouping = groupMapData(data, layer);
    const entries = [...grouping.groups];
    const chunks = Array.from({ length: Math.ceil(entries.length / LIST_PART) }, (_, i) => {
      const part = entries.slice(i * LIST_PART, (i + 1) * LIST_PART);
      return { entries: part, keys: new Set(part.map(([key]) => key)) };
    });
    return { chunks, summaries: grouping.summaries };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the data's squares stand for it in layer "grids"
  }, [listSource, layer, listing]);
  const choosePlace = useCallback((key: string) => onPlaceRef.current(key), []);
  const language = useLanguage();

  // A view chosen with the controls before the renderer was made.
  const fitLater = useRef<{ bounds: maplibregl.LngLatBoundsLike | null } | null>(null);
  // The renderer's chunk, asked for once the renderer is to be made.
  const [module, setModule] = useState<Renderer | null>(null);
  useEffect(() => {
    if (!making || module) return;
    let current = true;
    loadRenderer().then(
      (loaded) => {
        if (current) setModule(loaded);
      },
      () => {
        if (current) setFailure('chunk');
      },
    );
    return () => {
      current = false;
    };
  }, [making, module, attempt]);

  // Made once its chunk is in and it has places to start with (none while the first squares of
  // places that came late are still on their way to the screen); made, it stays.
  const madeOnce = useRef(false);
  if (making && module && features) madeOnce.current = true;
  const make = madeOnce.current;

  useEffect(() => {
    const container = canvasRef.current;
    if (!container || !make || !module) return;
    let map: maplibregl.Map;
    // Places already known go in with the style, to the workers with its first sources, and the
    // base map joins after them.
    const initial = featuresRef.current;
    if (!initial) return;
    const withPlaces = initial.squares.features.length + initial.stations.features.length > 0;
    warmWorkers(module);
    try {
      map = new module.maplibregl.Map({
        container,
        style: baseStyle(PALETTES[darkRef.current ? 'dark' : 'light'], withPlaces ? null : base(module), withPlaces ? initial : undefined),
        bounds: WORLD_BOUNDS,
        renderWorldCopies: true,
        attributionControl: false,
        dragRotate: false,
        pitchWithRotate: false,
        maxPitch: 0,
        minZoom: 0,
        maxZoom: 12,
        // The container's size is followed below instead.
        trackResize: false,
        // Nothing of ours fades (no labels, no raster). The style stays checked: without it, a
        // theme's new colours for the squares were never drawn.
        fadeDuration: 0,
      });
    } catch {
      setFailure('webgl');
      return;
    }
    baseJoined.current = !withPlaces;
    // The style holds the places known now, also when there are none: written again, they had
    // the workers cut the squares' tiles twice.
    writeRef.current = followWrite(map, initial.key, new Promise((done) => map.once('style.load', done)), setDrawnKey);
    appliedDark.current = darkRef.current;
    // The world is never drawn narrower than the canvas, so its copies never stand side by side;
    // they show only while the view is panned across the antimeridian. It is a pixel wider than
    // the canvas on either side: exactly as wide, the copies' tiles touched the view's edges, and
    // the renderer cut, sent and drew every tile of the whole world's view twice.
    const oneWorld = () => map.setMinZoom(Math.max(0, Math.log2((container.clientWidth + 2) / 512)));
    oneWorld();
    map.on('resize', oneWorld);
    // Away from its tab the container has no box. The renderer, left to follow the container,
    // took that for a map of 400 × 300, drew it so, and back on the tab drew the whole map again
    // at its size (its tiles cut again), seconds before the squares showed again on a busy
    // machine. Only a size the container really has is taken: away and back, the map keeps its
    // size and its drawing, and the canvas shows it again as it was left.
    let size = [container.clientWidth, container.clientHeight];
    // At most one new size in 50 ms (and the last one after them), as the renderer follows
    // sizes itself: a window dragged wider is not drawn whole at every step of it.
    let resized = -Infinity;
    let resizeTimer = 0;
    const resize = () => {
      resizeTimer = 0;
      const width = container.clientWidth;
      const height = container.clientHeight;
      if (width === 0 || height === 0 || (width === size[0] && height === size[1])) return;
      size = [width, height];
      resized = performance.now();
      map.resize();
      // Drawn at once, as the renderer does after a size of its own finding: the resized
      // canvas holds nothing until it is drawn again.
      map.redraw();
    };
    const sized = new ResizeObserver(() => {
      if (resizeTimer) return;
      const wait = resized + 50 - performance.now();
      if (wait <= 0) resize();
      else resizeTimer = window.setTimeout(resize, wait);
    });
    sized.observe(container);
    // The first squares were drawn for this view: a move or a new size makes them wrong.
    const hideFirst = () => setFirstShown(false);
    map.once('movestart', hideFirst);
    map.once('resize', hideFirst);
    map.touchZoomRotate.disableRotation();
    map.keyboard.disableRotation();
    mapRef.current = map;
    const popup = new module.maplibregl.Popup({ closeButton: false, closeOnClick: false, offset: 8 });
    let hoverShift = 0;

    const placeCell = () => {
      const element = cellRef.current;
      const { locator, corner } = hoverRef.current;
      if (!element) return;
      if (!locator || !corner) {
        element.hidden = true;
        return;
      }
      const point = map.project(corner);
      element.hidden = false;
      element.textContent = locatorCase(locator);
      element.style.transform = `translate(${point.x}px, ${point.y}px) translate(-100%, -100%)`;
    };
    // `shift` moves the cell onto the world copy under the pointer.
    const setHover = (locator: string, shift = 0) => {
      if (locator === hoverRef.current.locator && shift === hoverShift) return;
      hoverShift = shift;
      const found = locator ? locatorBounds(locator) : null;
      const cell = found ? { ...found, lon: found.lon + shift } : null;
      hoverRef.current = { locator: cell ? locator : '', corner: cell ? [cell.lon + cell.width, cell.lat] : null };
      setData(map, 'hover', cell ? { type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [cellRing(cell)] } } : EMPTY);
      placeCell();
    };
    const drawGrid = () => {
      const level = gridLevel(map.getZoom());
      if (!level) {
        setData(map, 'grid', { type: 'Feature', properties: {}, geometry: { type: 'MultiLineString', coordinates: [] } });
        setHover('');
        return;
      }
      const view = map.getBounds();
      setData(map, 'grid', {
        type: 'Feature',
        properties: {},
        geometry: { type: 'MultiLineString', coordinates: gridLines(level, view.getWest(), view.getEast(), view.getSouth(), view.getNorth()) },
      });
    };

    // A square is found by the locator under the pointer, a dot by its feature's place key.
    const placeOf = (squares: boolean, event: maplibregl.MapLayerMouseEvent): string => {
      if (squares) return placeAt(placesRef.current, event.lngLat.lng, event.lngLat.lat);
      const key = event.features?.[0]?.properties?.grid;
      return typeof key === 'string' ? key : '';
    };
    const targets: Array<[string[], boolean]> = [
      [SQUARE_FILL_LAYERS, true],
      [['stations'], false],
    ];
    for (const [ids, squares] of targets) {
      map.on('click', ids, (event) => {
        const key = placeOf(squares, event);
        if (key) onPlaceRef.current(key);
      });
      map.on('mousemove', ids, (event) => {
        const key = placeOf(squares, event);
        const grouping = placesRef.current.keys.has(key) ? groupingOf.current() : null;
        const group = grouping?.groups.get(key);
        if (!grouping || !group) {
          map.getCanvas().style.cursor = '';
          popup.remove();
          return;
        }
        map.getCanvas().style.cursor = 'pointer';
        popup.setLngLat(event.lngLat).setText(placeLabel(key, group, grouping.summaries?.get(key))).addTo(map);
      });
      map.on('mouseleave', ids, () => {
        map.getCanvas().style.cursor = '';
        popup.remove();
      });
    }
    map.on('mousemove', (event) => {
      const level = gridLevel(map.getZoom());
      // A world copy's longitude names the same square as the one within −180 … 180.
      const lon = ((((event.lngLat.lng + 180) % 360) + 360) % 360) - 180;
      setHover(level ? locatorAt(lon, event.lngLat.lat, level) : '', Math.round((event.lngLat.lng - lon) / 360) * 360);
    });
    map.getCanvas().addEventListener('mouseleave', () => setHover(''));
    // The places go to the worker as soon as the style stands, beside the base map's tiles rather
    // than after its first full frame ('load').
    map.once('style.load', () => {
      setLoaded(true);
      // Places that came while the style was being set go now, not a render later.
      if (featuresRef.current) writePlaces(map, featuresRef.current, writeRef, setDrawnKey);
    });
    map.on('load', () => {
      drawGrid();
      setLoaded(true);
      onAreaRef.current?.(viewArea(map));
    });
    // Marked while the view flies, so that whoever reads the view knows when it stands still.
    map.on('movestart', () => container.setAttribute('data-moving', ''));
    map.on('moveend', () => {
      container.removeAttribute('data-moving');
      drawGrid();
      onAreaRef.current?.(viewArea(map));
    });
    map.on('move', placeCell);
    // The finer base map once the view is close enough for it to show.
    let removed = false;
    let detailed = false;
    const detail = () => {
      if (detailed || map.getZoom() < FINE_ZOOM) return;
      detailed = true;
      fineBase().then(
        (fineMap) => {
          if (removed) return;
          baseJoined.current = true;
          setBase(map, fineMap);
        },
        () => {
          detailed = false;
        },
      );
    };
    map.on('zoomend', detail);
    const pending = fitLater.current;
    fitLater.current = null;
    if (pending) fitView(map, pending.bounds);
    return () => {
      removed = true;
      sized.disconnect();
      window.clearTimeout(resizeTimer);
      writeRef.current?.cancel();
      writeRef.current = null;
      popup.remove();
      map.remove();
      mapRef.current = null;
      setLoaded(false);
    };
  }, [make, module]);

  // The renderer names its canvas in English ("Map"); a screen reader reads it in the screen's
  // language, which may change while the map is kept.
  useEffect(() => {
    mapRef.current?.getCanvas().setAttribute('aria-label', translate('Mapa'));
  }, [language, make, module]);

  // The first squares on a layer of their own, drawn once over the canvas as soon as the places
  // are in, before the renderer is made: making it and its first frames (its programs compiled,
  // its workers' tiles) held the page's frames for seconds on a busy machine without a GPU, and
  // squares drawn after it waited for them. The renderer is made once the page has shown them.
  // The layer goes once the renderer has drawn places, or as soon as the view moves, resizes or
  // changes theme. Drawn before the page paints the render that brought the places, so that the
  // frame after it shows them, with nothing of the renderer's in between.
  useLayoutEffect(() => {
    if (!started) return;
    const canvas = firstRef.current;
    const box = canvasRef.current;
    const squares = layer === 'grids' && !firstDrawn.current ? (first ?? firstSquares(data, place, highlight)) : null;
    const drawFirst = squares !== null && squares.places > 0;
    const context = drawFirst && canvas && box && box.clientWidth > 0 && box.clientHeight > 0 ? canvas.getContext('2d') : null;
    if (!context || !canvas || !box || !squares) {
      setMaking(true);
      if (!loading) setSettled(true);
      return;
    }
    firstDrawn.current = true;
    // The layer fills the canvas region, hidden until drawn.
    const width = box.clientWidth;
    const height = box.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    context.scale(ratio, ratio);
    // Places that came after the renderer (its wait for them ran out) are drawn in its view.
    const map = mapRef.current;
    const project = map
      ? (lon: number, lat: number): [number, number] => {
          const point = map.project([lon, lat]);
          return [point.x, point.y];
        }
      : worldProjection(width, height);
    drawFirstSquares(context, width, height, squares, PALETTES[darkRef.current ? 'dark' : 'light'], project);
    canvas.hidden = false;
    setFirstShown(true);
    // The renderer's places, its chunk and its making wait until the frame with the squares has
    // been presented: the frame after it begins once that one is on its way to the screen, and
    // the work goes to a task of its own after that frame's start rather than into it. Begun in
    // the next frame, the places' making held the few cores the screen's own drawing needed.
    let timer = 0;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        timer = window.setTimeout(() => {
          setMaking(true);
          setSettled(true);
        }, 0);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
    // Drawn once, from the first places the map is made with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [started, data, layer]);
  useEffect(() => {
    if (drawnNow || layer !== 'grids') setFirstShown(false);
  }, [drawnNow, layer]);
  useEffect(() => {
    if (appliedDark.current !== dark) setFirstShown(false);
  }, [dark]);

  // Places, written only when what they show changes: a reply with other counts only (after a
  // save) keeps the drawn ones. The write on its way is kept over renders and given up only for
  // a newer one.
  useEffect(() => {
    const map = mapRef.current;
    if (!map || !loaded || !features) return;
    writePlaces(map, features, writeRef, setDrawnKey);
  }, [loaded, features]);

  // The base map joins once no places are on their way.
  useEffect(() => {
    const map = mapRef.current;
    if (!map || !module || !loaded || drawing || baseJoined.current) return;
    baseJoined.current = true;
    setBase(map, base(module));
  }, [module, loaded, drawing]);

  // The station's own dot once the places are drawn (or there are none to draw), and kept while
  // others come: the dots' program compiled for it would hold back the frame with the squares.
  const ownShown = loaded && !loading && !drawing;
  useEffect(() => {
    const map = mapRef.current;
    if (!map || !ownShown) return;
    const own = locatorBounds(myGrid);
    setData(map, 'own', own ? { type: 'Feature', properties: {}, geometry: { type: 'Point', coordinates: [own.lon + own.width / 2, own.lat + own.height / 2] } } : EMPTY);
  }, [ownShown, myGrid]);

  // How many places the canvas shows: "data-first-places" once it has drawn them, "data-places"
  // once their list is on the page too (what a reader of the page waits for).
  // A renderer made while the first reply is still out draws no places yet: its empty drawing is
  // not the log's places, and a reader waiting for them must not take it for them.
  const drawnPlaces = features && drawnNow && !(loading && placeTotal === 0) ? features.places : null;
  const whole = drawnPlaces !== null && listed >= placeTotal;

  // The grouping the pointer's labels and the list read, made in idle time once the squares are
  // on the screen rather than in the list's first step or under the pointer.
  useEffect(() => {
    if (!drawnNow) return;
    const make = () => void groupMapData(data, layer);
    if (!idleCallbacks) {
      const timer = window.setTimeout(make, LIST_PAUSE / 2);
      return () => window.clearTimeout(timer);
    }
    const handle = window.requestIdleCallback(make, { timeout: LIST_PAUSE });
    return () => window.cancelIdleCallback(handle);
  }, [drawnNow, data, layer]);
  useEffect(() => {
    if (drawnPlaces !== null) canvasRef.current?.setAttribute('data-first-places', String(drawnPlaces));
    else canvasRef.current?.removeAttribute('data-first-places');
  }, [drawnPlaces]);
  useEffect(() => {
    if (whole) canvasRef.current?.setAttribute('data-places', String(drawnPlaces));
  }, [whole, drawnPlaces]);

  // A contact chosen in the table selects its place, unless one is already chosen.
  const placeRef = useRef(place);
  placeRef.current = place;
  // Found by the contact's own locator: its place holds it, whichever of the place's contacts it is.
  const selectedGridRef = useRef(selectedGrid);
  selectedGridRef.current = selectedGrid;
  useEffect(() => {
    const grid = selectedGridRef.current.trim();
    if (!selected || placeRef.current || !locatorBounds(grid)) return;
    const key = placeKey(grid, layer);
    if (placesRef.current.keys.has(key)) onPlaceRef.current(key);
  }, [selected, layer, light]);

  useEffect(() => {
    if (!place) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || escapeBlocked(event)) return;
      onPlaceRef.current('');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [place]);

  // A theme change repaints in place: the view is kept.
  useEffect(() => {
    const map = mapRef.current;
    if (!map || !loaded || appliedDark.current === dark) return;
    for (const [layerId, property, value] of paletteProperties(PALETTES[dark ? 'dark' : 'light'])) map.setPaintProperty(layerId, property as never, value as never);
    appliedDark.current = dark;
  }, [dark, loaded]);

  const fit = (bounds: maplibregl.LngLatBoundsLike | null) => {
    const map = mapRef.current;
    if (!map) {
      // Pressed while the renderer is still on its way (the first squares are already shown):
      // the view goes there as soon as it is made.
      fitLater.current = { bounds };
      return;
    }
    fitView(map, bounds);
  };
  const fitContacts = () => fit(fitLocatorBounds(placeList.places.map((p) => p.cell)));

  const invalid = first ? first.invalid : placeList.invalid;
  const placed = Math.max(0, data.total - data.unlocated - invalid);
  const ownValid = locatorBounds(myGrid) !== null;
  const about = [
    layer === 'grids'
      ? translate('Kwadrat to pole lokatora 2° × 1° (w Polsce ok. 137 × 111 km), nie pozycja stacji.')
      : translate('Punkt to środek zapisanego lokatora: przy 6 znakach ok. 5 × 5 km, przy 4 znakach nawet 90 km od stacji.'),
    translate('Lokator z QRZ lub HamQTH to zwykle adres domowy, nie miejsce pracy /P.'),
    ...(ownValid ? [translate('Bursztynowy punkt: bieżąca stacja {0}.', { 0: locatorCase(myGrid) })] : []),
    translate('Podkład: Natural Earth.'),
  ].join(' ');
  const channelNames = CONFIRMATION_CHANNELS.filter((c) => highlight.includes(c.id)).map((c) => translate(c.label));
  const omitted = Number.isFinite(data.omitted) ? (data.omitted as number) : 0;

  return (
    <div className={place ? 'log-map with-place' : 'log-map'} data-screen="LogMap" ref={rootRef}>
      <div
        className="map-canvas"
        role="region"
        aria-label={translate('Mapa QSO; przeciągnij, aby przesunąć; kółko, gest lub plus i minus zmieniają skalę')}
        aria-busy={(!loaded && !unavailable) || loading || drawing || listed < placeTotal}
        ref={canvasRef}
      >
        {/* A map that cannot be drawn shows its hint, not the first squares over it. */}
        <canvas className="map-first" aria-hidden="true" hidden={!firstShown || unavailable} ref={firstRef} />
        <div className="map-cell" aria-hidden="true" hidden ref={cellRef} />
        {(loading || drawing) && (
          <p className="map-loading-contacts" aria-hidden="true">
            <span className="map-spinner" />
            {translate('Wczytywanie łączności na mapę…')}
          </p>
        )}
        {!unavailable && (
          <div className="map-controls">
            <button type="button" aria-label={translate('Dopasuj do QSO')} data-tip={translate('Dopasuj do QSO')} onClick={fitContacts}>
              <svg viewBox="0 0 16 16" aria-hidden="true" width="14" height="14" fill="none" stroke="currentColor" strokeWidth="1.6">
                <path d="M1 5V1h4M11 1h4v4M15 11v4h-4M5 15H1v-4" />
              </svg>
            </button>
            <button type="button" aria-label={translate('Świat')} data-tip={translate('Świat')} onClick={() => fit(null)}>
              <svg viewBox="0 0 16 16" aria-hidden="true" width="14" height="14" fill="none" stroke="currentColor" strokeWidth="1.4">
                <circle cx="8" cy="8" r="6.5" />
                <path d="M1.5 8h13M8 1.5c-3 3.5-3 9.5 0 13M8 1.5c3 3.5 3 9.5 0 13" />
              </svg>
            </button>
            <button type="button" aria-label={translate('Powiększ mapę')} onClick={() => mapRef.current?.zoomIn()}>
              +
            </button>
            <button type="button" aria-label={translate('Pomniejsz mapę')} onClick={() => mapRef.current?.zoomOut()}>
              −
            </button>
          </div>
        )}
        {unavailable && (
          <p className="hint map-unavailable">
            {failure === 'chunk'
              ? translate('Nie udało się wczytać rysowania mapy, więc mapy nie da się narysować. Kwadraty i stacje są dostępne na liście poniżej.')
              : translate('To okno nie udostępnia grafiki WebGL, więc mapy nie da się narysować. Kwadraty i stacje są dostępne na liście poniżej.')}
            {failure === 'chunk' && (
              <>
                {' '}
                <button
                  type="button"
                  onClick={() => {
                    setFailure(null);
                    setAttempt((n) => n + 1);
                  }}
                >
                  {translate('Spróbuj ponownie')}
                </button>
              </>
            )}
          </p>
        )}
      </div>
      <div className={unavailable ? 'map-places' : 'sr-only map-place-list'} role="list" aria-label={translate('Miejsca na mapie')} ref={listRef}>
        {placeChunks.slice(0, Math.ceil(listed / LIST_PART)).map((chunk, i) => (
          <PlaceItems
            key={i}
            entries={chunk.entries}
            summaries={summaries}
            place={chunk.keys.has(place) ? place : ''}
            onPlace={choosePlace}
            language={language}
          />
        ))}
      </div>
      <div className="map-legend">
        <span role="status">
          {loading
            ? translate('Wczytywanie łączności na mapę…')
            : translate('{0} z pozycją · {1} bez poprawnego lokatora', {
                0: formatNumber(placed),
                1: formatNumber(data.unlocated + invalid),
              })}
        </span>
        {/* Every square is drawn whatever the log's size; only the dots of a crowded view are cut. */}
        {omitted > 0 && layer === 'stations' && (
          <span className="map-omitted">
            {translate('Stacji w tym widoku nie narysowano: {0}; każdy kwadrat ma swoje najczęstsze. Przybliż, aby zobaczyć resztę.', {
              0: formatNumber(omitted),
            })}
          </span>
        )}
        {highlight.length > 0 && (
          <span className="map-key">
            <span>
              <i className="confirmed" aria-hidden="true" />
              {translate('potwierdzone ({0}): {1} z {2}', {
                0: channelNames.join(', '),
                1: formatNumber(first ? first.confirmed : (features?.confirmed ?? 0)),
                2: formatNumber(first ? first.places : placeTotal),
              })}
            </span>
            <span>
              <i className="worked" aria-hidden="true" />
              {translate('tylko pracowane')}
            </span>
          </span>
        )}
        <span className="map-about" title={about}>
          {translate('Wybierz kwadrat lub stację, aby zobaczyć łączności.')}
          <Icon name="info" size={13} />
          <span className="sr-only">{about}</span>
        </span>
      </div>
      {children}
    </div>
  );
}

export default LogMap;
