// What the log map and the path map draw, as pure data: the palettes, the renderer's style, the
// grouping of the `map_rows` stations into places, their features and the fitted bounds. No
// renderer here, so that the rules are tried without a browser.
import { qsoCount, translate } from '../language';
import type { ExpressionSpecification, StyleSpecification } from 'maplibre-gl';
import { groupHasChannel } from '../kit/channels';
import { locatorAt, locatorBounds, locatorCase, type CellBounds } from '../kit/locator';
import type { MapRowsReply } from '../types/log';

type Pair = readonly [string, string];
export interface Palette {
  water: string;
  land: string;
  grid: string;
  coast: string;
  borders: string;
  square: Pair;
  edge: Pair;
  hover: string;
  station: Pair;
  own: string;
  ring: string;
  confirmed: string;
  confirmedEdge: string;
  worked: string;
  workedEdge: string;
}

// Pairs are [active, plain].
export const PALETTES: Record<'light' | 'dark', Palette> = {
  light: {
    water: '#e4eff0',
    land: '#f3f4e9',
    grid: '#b8ced0',
    coast: '#b8cbbb',
    borders: '#9fb2a3',
    square: ['#cf953e', '#387961'],
    edge: ['#865300', '#285d4c'],
    hover: '#285d4c',
    station: ['#a66411', '#285f87'],
    own: '#be7b25',
    ring: '#ffffff',
    confirmed: '#2563eb',
    confirmedEdge: '#1d4ed8',
    worked: '#c3cec9',
    workedEdge: '#a7b5af',
  },
  dark: {
    water: '#0f2329',
    land: '#1b2a2b',
    grid: '#35505a',
    coast: '#3b5654',
    borders: '#4a6661',
    square: ['#e0a24a', '#3fa58a'],
    edge: ['#f0c070', '#7dd3bd'],
    hover: '#8ad9c7',
    station: ['#f0a040', '#6aa6d8'],
    own: '#e0a24a',
    ring: '#0f2329',
    confirmed: '#4a86e8',
    confirmedEdge: '#8fb4f5',
    worked: '#33504c',
    workedEdge: '#4d6864',
  },
};

export type Bounds = [[number, number], [number, number]];
export const WORLD_BOUNDS: Bounds = [
  [-180, -60],
  [180, 78],
];

// The Maidenhead field edges: nothing at ±180° or the poles.
export const GRATICULE: GeoJSON.Feature<GeoJSON.MultiLineString, null> = {
  type: 'Feature',
  properties: null,
  geometry: {
    type: 'MultiLineString',
    coordinates: [
      ...Array.from({ length: 17 }, (_, i) => [
        [-160 + 20 * i, -85],
        [-160 + 20 * i, 85],
      ]),
      ...Array.from({ length: 17 }, (_, i) => [
        [-180, -80 + 10 * i],
        [180, -80 + 10 * i],
      ]),
    ],
  },
};

export function gridLevel(zoom: number): 4 | 6 | null {
  return zoom >= 9 ? 6 : zoom >= 4 ? 4 : null;
}

export function toneColor(active: string, confirmed: string, worked: string, plain: string): ExpressionSpecification {
  return ['case', ['==', ['get', 'active'], true], active, ['match', ['get', 'tone'], 'confirmed', confirmed, 'worked', worked, plain]];
}

export type Tone = 'confirmed' | 'worked' | 'plain';
const TONES: readonly Tone[] = ['plain', 'worked', 'confirmed'];

export interface BaseMapText {
  land: GeoJSON.FeatureCollection;
  coast: GeoJSON.Feature;
  borders: GeoJSON.Feature;
}

const EMPTY: GeoJSON.FeatureCollection = { type: 'FeatureCollection', features: [] };
const empty = () => ({ type: 'geojson' as const, data: EMPTY });

// The places the style holds from the start, when they are known as the map is made.
export interface StylePlaces {
  squares: GeoJSON.FeatureCollection;
  stations: GeoJSON.FeatureCollection;
}

// Without `base`, the land, coastline and border sources start empty, for the base map to join later.
export function baseStyle(palette: Palette, base: BaseMapText | null, places?: StylePlaces): StyleSpecification {
  return {
    version: 8,
    sources: {
      land: base ? { type: 'geojson', data: base.land } : empty(),
      graticule: base ? { type: 'geojson', data: GRATICULE } : empty(),
      grid: empty(),
      coast: base ? { type: 'geojson', data: base.coast } : empty(),
      borders: base ? { type: 'geojson', data: base.borders } : empty(),
      // Rectangles and lines a pixel wide need a few pixels past a tile's edge, not the quarter
      // of a tile the renderer keeps by default: that had its worker cut each square's shapes
      // into half as many tiles again.
      squares: { ...(places ? { type: 'geojson' as const, data: places.squares } : empty()), buffer: 4 },
      hover: empty(),
      stations: places ? { type: 'geojson', data: places.stations } : empty(),
      own: empty(),
    },
    layers: [
      { id: 'water', type: 'background', paint: { 'background-color': palette.water } },
      // No antialiased outline on the fills: the coast and the square edges draw them, and each
      // outline is one more shader to compile before the first frame, seconds without a GPU.
      { id: 'land', type: 'fill', source: 'land', paint: { 'fill-color': palette.land, 'fill-antialias': false } },
      { id: 'graticule', type: 'line', source: 'graticule', paint: { 'line-color': palette.grid, 'line-width': 0.6, 'line-opacity': 0.6 } },
      // The locator grid and the hover cell have lines only from zoom 4 (`gridLevel`): below it,
      // their sources' tiles are neither cut nor drawn.
      { id: 'grid', type: 'line', source: 'grid', minzoom: 4, paint: { 'line-color': palette.grid, 'line-width': 0.5, 'line-opacity': 0.45 } },
      { id: 'coast', type: 'line', source: 'coast', paint: { 'line-color': palette.coast, 'line-width': 0.8 } },
      {
        id: 'borders',
        type: 'line',
        source: 'borders',
        paint: { 'line-color': palette.borders, 'line-width': ['interpolate', ['linear'], ['zoom'], 1, 0.5, 6, 1.3] },
      },
      ...squareLayers(palette),
      { id: 'hover', type: 'line', source: 'hover', minzoom: 4, paint: { 'line-color': palette.hover, 'line-width': 1.2, 'line-opacity': 0.8 } },
      {
        id: 'stations',
        type: 'circle',
        source: 'stations',
        paint: {
          'circle-radius': 5,
          'circle-color': toneColor(palette.station[0], palette.confirmed, palette.worked, palette.station[1]),
          'circle-stroke-color': palette.ring,
          'circle-stroke-width': 1.5,
        },
      },
      {
        id: 'own',
        type: 'circle',
        source: 'own',
        paint: { 'circle-radius': 6.5, 'circle-color': palette.own, 'circle-stroke-color': palette.ring, 'circle-stroke-width': 2 },
      },
    ],
  };
}

// The squares' layers: a fill and an edge layer per tone and for the chosen square, each of
// one colour. With no value taken from the features, they share the programs that draw the land
// and the coastlines, compiled for the base map's first frame while the squares are on their way:
// a program of their own compiled in the frame that first shows them, seconds without a GPU.
export const SQUARE_FILL_LAYERS = TONES.flatMap((tone) => [`squares-${tone}`, `squares-active-${tone}`]);
const SQUARE_OPACITY: Record<Tone, number> = { confirmed: 0.8, worked: 0.45, plain: 0.6 };
const squareColor = (palette: Palette, tone: Tone) => (tone === 'confirmed' ? palette.confirmed : tone === 'worked' ? palette.worked : palette.square[1]);
const edgeColor = (palette: Palette, tone: Tone) => (tone === 'confirmed' ? palette.confirmedEdge : tone === 'worked' ? palette.workedEdge : palette.edge[1]);
function squareLayers(palette: Palette): StyleSpecification['layers'] {
  const notActive: ExpressionSpecification = ['!=', ['get', 'active'], true];
  const isActive: ExpressionSpecification = ['==', ['get', 'active'], true];
  // The source holds the squares' edges as lines beside their shapes (`compactPlaces`); told
  // apart by a property (the renderer's geometry type left the shapes out as well). The edge
  // layers skip the rows' rectangles, whose edges the lines beside them draw square by square.
  const fill = (id: string, which: ExpressionSpecification, color: string, opacity: number) => ({
    id,
    type: 'fill' as const,
    source: 'squares',
    filter: ['all', which, ['!=', ['get', 'edge'], true]] as ExpressionSpecification,
    paint: { 'fill-color': color, 'fill-opacity': opacity, 'fill-antialias': false },
  });
  const edge = (id: string, which: ExpressionSpecification, color: string) => ({
    id,
    type: 'line' as const,
    source: 'squares',
    filter: ['all', which, ['!=', ['get', 'outline'], false]] as ExpressionSpecification,
    paint: { 'line-color': color, 'line-width': 1 },
  });
  const ofTone = (tone: Tone, active: ExpressionSpecification): ExpressionSpecification => ['all', active, ['==', ['get', 'tone'], tone]];
  return [
    ...TONES.map((tone) => fill(`squares-${tone}`, ofTone(tone, notActive), squareColor(palette, tone), SQUARE_OPACITY[tone])),
    // The chosen square in the active colour with the opacity of its tone.
    ...TONES.map((tone) => fill(`squares-active-${tone}`, ofTone(tone, isActive), palette.square[0], SQUARE_OPACITY[tone])),
    ...TONES.map((tone) => edge(`square-edges-${tone}`, ofTone(tone, notActive), edgeColor(palette, tone))),
    edge('square-edges-active', isActive, palette.edge[0]),
  ];
}

// Everything that differs between the palettes, for a theme change without rebuilding the map.
export function paletteProperties(palette: Palette): Array<[string, string, unknown]> {
  return [
    ['water', 'background-color', palette.water],
    ['land', 'fill-color', palette.land],
    ['graticule', 'line-color', palette.grid],
    ['grid', 'line-color', palette.grid],
    ['coast', 'line-color', palette.coast],
    ['borders', 'line-color', palette.borders],
    ...TONES.flatMap((tone): Array<[string, string, unknown]> => [
      [`squares-${tone}`, 'fill-color', squareColor(palette, tone)],
      [`squares-active-${tone}`, 'fill-color', palette.square[0]],
      [`square-edges-${tone}`, 'line-color', edgeColor(palette, tone)],
    ]),
    ['square-edges-active', 'line-color', palette.edge[0]],
    ['hover', 'line-color', palette.hover],
    ['stations', 'circle-color', toneColor(palette.station[0], palette.confirmed, palette.worked, palette.station[1])],
    ['stations', 'circle-stroke-color', palette.ring],
    ['own', 'circle-color', palette.own],
    ['own', 'circle-stroke-color', palette.ring],
  ];
}

export interface MapStation {
  call: string;
  grid: string;
  count: number;
  channels?: string[];
}
// A square worked (four characters, a field of two alone; anything that is no locator as it was
// logged): its contacts, its stations and their confirmation channels, whatever the log's size.
export interface MapSquare {
  grid: string;
  count: number;
  stations: number;
  channels: string[];
}
export interface MapData {
  total: number;
  unlocated: number;
  // The stations of the area asked for, cut to what one reply holds (`omitted` says how many not).
  stations: MapStation[];
  // Every square; absent in a reply without them.
  squares?: MapSquare[];
  omitted?: number;
  bands?: Array<{ band: string; count: number }>;
}
export type MapLayer = 'grids' | 'stations';

// The channel names of the reply's channel bits, bit i for channel i.
const CHANNEL_BITS = ['card', 'lotw', 'eqsl', 'qrz', 'qsl_file'];
const channelLists = new Map<number, string[]>();
function channelsOf(bits: number): string[] {
  let list = channelLists.get(bits);
  if (!list) {
    list = CHANNEL_BITS.filter((_, i) => bits & (1 << i));
    channelLists.set(bits, list);
  }
  return list;
}

// The map's data from a map_rows reply: each station and square as a record (one list of
// channels shared by every one with the same ones).
export function mapDataOf(reply: MapRowsReply | null | undefined): MapData {
  if (!reply) return { total: 0, unlocated: 0, stations: [] };
  const list = <T,>(value: T[] | undefined): T[] => (Array.isArray(value) ? value : []);
  const [calls, grids, counts, channels] = [list(reply.calls), list(reply.grids), list(reply.counts), list(reply.channels)];
  const stations: MapStation[] = new Array(calls.length);
  for (let i = 0; i < calls.length; i++)
    stations[i] = { call: String(calls[i] ?? ''), grid: String(grids[i] ?? ''), count: Number(counts[i]) || 0, channels: channelsOf(Number(channels[i]) || 0) };
  const data: MapData = { total: reply.total ?? 0, unlocated: reply.unlocated ?? 0, stations, omitted: reply.omitted, bands: reply.bands };
  const sq = reply.squares;
  if (sq && typeof sq === 'object') {
    const [names, squareCounts, squareStations, squareChannels] = [list(sq.grids), list(sq.counts), list(sq.stations), list(sq.channels)];
    data.squares = names.map((grid, i) => ({
      grid: String(grid ?? ''),
      count: Number(squareCounts[i]) || 0,
      stations: Number(squareStations[i]) || 0,
      channels: channelsOf(Number(squareChannels[i]) || 0),
    }));
  }
  return data;
}

// Whether two map data hold the same places, counts and stations: a reply that changes nothing
// leaves the drawn map as it is.
export function sameMapData(a: MapData, b: MapData): boolean {
  if (a === b) return true;
  if (a.total !== b.total || a.unlocated !== b.unlocated || (a.omitted ?? 0) !== (b.omitted ?? 0)) return false;
  if (JSON.stringify(a.bands ?? []) !== JSON.stringify(b.bands ?? [])) return false;
  if (a.stations.length !== b.stations.length) return false;
  for (let i = 0; i < a.stations.length; i++) {
    const x = a.stations[i];
    const y = b.stations[i];
    if (x.call !== y.call || x.grid !== y.grid || x.count !== y.count || x.channels !== y.channels) return false;
  }
  if ((a.squares === undefined) !== (b.squares === undefined)) return false;
  return sameSquares(a.squares ?? [], b.squares ?? []);
}

export function sameSquares(p: readonly MapSquare[], q: readonly MapSquare[]): boolean {
  if (p === q) return true;
  if (p.length !== q.length) return false;
  for (let i = 0; i < p.length; i++)
    if (p[i].grid !== q[i].grid || p[i].count !== q[i].count || p[i].stations !== q[i].stations || p[i].channels !== q[i].channels) return false;
  return true;
}

// What a place holds in all, when the reply's squares tell it: its stations may be more than
// those listed.
export interface PlaceSummary {
  count: number;
  stations: number;
  channels: string[];
}
export interface Grouping {
  groups: Map<string, MapStation[]>;
  invalid: number;
  summaries?: Map<string, PlaceSummary>;
}

export function placeKey(grid: string, layer: MapLayer): string {
  return layer === 'grids' ? grid.slice(0, 4).toUpperCase() : locatorCase(grid);
}

export function groupMapRows(stations: readonly MapStation[], layer: MapLayer): Grouping {
  const groups = new Map<string, MapStation[]>();
  let invalid = 0;
  for (const station of stations) {
    const grid = typeof station?.grid === 'string' ? station.grid : '';
    if (!locatorBounds(grid)) {
      invalid += Number.isFinite(station?.count) ? station.count : 0;
      continue;
    }
    const key = placeKey(grid, layer);
    const group = groups.get(key);
    if (group) group.push(station);
    else groups.set(key, [station]);
  }
  return { groups, invalid };
}

// The places of a reply: with its squares, every square worked is a place of layer "grids",
// whatever stations the reply lists, and the contacts without a valid locator are counted from
// the squares; the dots of layer "stations" are the listed stations'.
// Kept per reply and layer: the map and the tools above it group the same reply.
const groupings = new WeakMap<MapData, Partial<Record<MapLayer, Grouping>>>();
export function groupMapData(data: MapData, layer: MapLayer): Grouping {
  let held = groupings.get(data);
  if (!held) groupings.set(data, (held = {}));
  return (held[layer] ??= groupReply(data, layer));
}
function groupReply(data: MapData, layer: MapLayer): Grouping {
  const listed = groupMapRows(data.stations ?? [], layer);
  if (!data.squares) return listed;
  let invalid = 0;
  for (const square of data.squares) if (!locatorBounds(square.grid)) invalid += square.count;
  if (layer !== 'grids') return { ...listed, invalid };
  const groups = new Map<string, MapStation[]>();
  const summaries = new Map<string, PlaceSummary>();
  for (const square of data.squares) {
    if (!locatorBounds(square.grid)) continue;
    const key = placeKey(square.grid, 'grids');
    groups.set(key, listed.groups.get(key) ?? []);
    summaries.set(key, { count: square.count, stations: square.stations, channels: square.channels });
  }
  return { groups, invalid, summaries };
}

// The places as the canvas draws them: each place's key, its cell, and the rows its tone is
// found from (the square's own record when the reply has squares, else the listed stations). For
// the squares of layer "grids" they come straight from the reply's squares, without the grouping's
// lists of stations and summaries, which only the pointer's labels and the hidden list read: the
// first squares wait for nothing else.
export interface DrawnPlace {
  key: string;
  cell: CellBounds;
  rows: ReadonlyArray<{ channels?: string[] }>;
}
export interface PlaceList {
  places: DrawnPlace[];
  // The place keys, for the pointer's square and the table's chosen contact.
  keys: ReadonlyMap<string, number>;
  invalid: number;
}

export function placeListOf(grouping: Grouping): PlaceList {
  const places: DrawnPlace[] = [];
  const keys = new Map<string, number>();
  for (const [key, group] of grouping.groups) {
    const cell = locatorBounds(key);
    if (!cell) continue;
    const summary = grouping.summaries?.get(key);
    keys.set(key, places.length);
    places.push({ key, cell, rows: summary ? [summary] : group });
  }
  return { places, keys, invalid: grouping.invalid };
}

// Kept per reply and layer, as the groupings: the map and the tools above it read the same. The
// squares' places are kept per list of squares: replies that bring other stations with the same
// squares (the reads of the areas the operator zooms into) give the same places, drawn already.
const placeLists = new WeakMap<MapData, Partial<Record<MapLayer, PlaceList>>>();
const squarePlaceLists = new WeakMap<readonly MapSquare[], PlaceList>();
export function mapPlaces(data: MapData, layer: MapLayer): PlaceList {
  if (data.squares && layer === 'grids') {
    let list = squarePlaceLists.get(data.squares);
    if (!list) squarePlaceLists.set(data.squares, (list = squarePlaces(data.squares)));
    return list;
  }
  let held = placeLists.get(data);
  if (!held) placeLists.set(data, (held = {}));
  return (held[layer] ??= placeListOf(groupMapData(data, layer)));
}
// The places of the reply's squares, as `groupReply` makes them: in the order of first
// appearance, a square named twice with the record it was last named with.
function squarePlaces(squares: readonly MapSquare[]): PlaceList {
  const places: DrawnPlace[] = [];
  const keys = new Map<string, number>();
  let invalid = 0;
  for (const square of squares) {
    const bounds = locatorBounds(square.grid);
    if (!bounds) {
      invalid += square.count;
      continue;
    }
    const key = placeKey(square.grid, 'grids');
    const at = keys.get(key);
    if (at !== undefined) {
      places[at] = { ...places[at], rows: [square] };
      continue;
    }
    const cell = key === square.grid ? bounds : locatorBounds(key);
    if (!cell) continue;
    keys.set(key, places.length);
    places.push({ key, cell, rows: [square] });
  }
  return { places, keys, invalid };
}

// The places confirmed through each channel alone, counted once per list and only when read.
const confirmedCounts = new WeakMap<PlaceList, Record<string, number>>();
export function confirmedPlaces(list: PlaceList, channel: string): number {
  let counts = confirmedCounts.get(list);
  if (!counts) {
    counts = Object.fromEntries(CHANNEL_BITS.map((c) => [c, 0]));
    for (const { rows } of list.places) {
      const seen = new Set<string>();
      for (const row of rows) if (Array.isArray(row?.channels)) for (const c of row.channels) seen.add(c);
      for (const c of seen) counts[c] = (counts[c] ?? 0) + 1;
    }
    confirmedCounts.set(list, counts);
  }
  return counts[channel] ?? 0;
}

export const placeCount = (group: readonly MapStation[], summary?: PlaceSummary) =>
  summary ? summary.count : group.reduce((n, s) => n + (Number.isFinite(s.count) ? s.count : 0), 0);
// The place's contacts as the interface's language counts them: "1 QSO", "2 QSOs".
export const placeContacts = (group: readonly MapStation[], summary?: PlaceSummary) => qsoCount(placeCount(group, summary));
export const placeStations = (group: readonly MapStation[], summary?: PlaceSummary) => (summary ? summary.stations : group.length);

export function placeTone(group: readonly MapStation[], highlight: readonly string[], summary?: PlaceSummary): Tone {
  return rowsTone(summary ? [summary] : group, highlight);
}
// The tone of a place from the rows it is found from (its square's record, or its stations).
function rowsTone(rows: DrawnPlace['rows'], highlight: readonly string[]): Tone {
  if (highlight.length === 0) return 'plain';
  return groupHasChannel(rows, highlight) ? 'confirmed' : 'worked';
}

// The place's label: its contacts and its calls, those the reply did not list counted.
export function placeLabel(key: string, group: readonly MapStation[], summary?: PlaceSummary): string {
  const calls = group.map((s) => s.call).join(', ');
  const stations = placeStations(group, summary);
  if (stations <= group.length) return `${locatorCase(key)}: ${placeContacts(group, summary)} · ${calls}`;
  const all = translate('stacje: {0}', { 0: String(stations) });
  return `${locatorCase(key)}: ${placeContacts(group, summary)} · ${group.length ? `${calls} … ${all}` : all}`;
}

export interface PlaceFeatures {
  squares: GeoJSON.FeatureCollection;
  stations: GeoJSON.FeatureCollection;
  confirmed: number;
}

export function placeFeatures(grouping: Grouping, layer: MapLayer, place: string, highlight: readonly string[]): PlaceFeatures {
  const squares: GeoJSON.Feature[] = [];
  const stations: GeoJSON.Feature[] = [];
  let confirmed = 0;
  for (const [key, group] of grouping.groups) {
    const cell = locatorBounds(key);
    if (!cell) continue;
    const summary = grouping.summaries?.get(key);
    const tone = placeTone(group, highlight, summary);
    if (tone === 'confirmed') confirmed++;
    const properties = { grid: key, active: key === place, tone, label: placeLabel(key, group, summary) };
    if (layer === 'grids') {
      squares.push({ type: 'Feature', properties, geometry: { type: 'Polygon', coordinates: [cellRing(cell)] } });
    } else {
      stations.push({ type: 'Feature', properties, geometry: { type: 'Point', coordinates: [cell.lon + cell.width / 2, cell.lat + cell.height / 2] } });
    }
  }
  return { squares: { type: 'FeatureCollection', features: squares }, stations: { type: 'FeatureCollection', features: stations }, confirmed };
}

// The places as the renderer takes them fastest. The squares are one multi-polygon per tone and
// one for the chosen square, not a feature each: the renderer's worker cuts tens of thousands of
// features into tiles and indexes each of them for the pointer, seconds for a large log, where a
// few features of many polygons cost a fraction of that (and a theme change lays them out again
// in a moment). A square under the pointer is found by its locator (`placeAt`), its label from
// the grouping. The dots keep a feature each (a dot's locator is not found from the pointer),
// without their labels. `key` says what the features show: two with the same key draw the same,
// so a reply that changes only counts (a save) leaves the drawn map alone.
export interface CompactPlaces {
  squares: GeoJSON.FeatureCollection;
  stations: GeoJSON.FeatureCollection;
  confirmed: number;
  // The places drawn: squares, or dots.
  places: number;
  key: string;
}

// The squares of one tone as few shapes: each row of side-by-side squares within a field is one
// rectangle, and their edges are the grid's lines between them joined end to end within a field,
// so that a log of every square on earth is some thousands of rectangles and lines instead of
// tens of thousands of rings (what the renderer's worker cut and the renderer drew, seconds
// without a GPU). Nothing runs past a field: shapes as wide as the world went undrawn. A square is (column,
// row) of the 180 × 180 grid of 2° × 1° squares, marked in `cells` at row * 180 + column: read
// in that order the squares come sorted, and a look at a neighbour is an array's element, where
// a set of numbers cost a sort and some 130 000 look-ups, a noticeable part of the way to the
// first squares.
const GRID_SIDE = 180;
function squareShapes(cells: Uint8Array): { fills: number[][][][]; edges: number[][][] } {
  const lon = (column: number) => column * 2 - 180;
  const lat = (row: number) => row - 90;
  const has = (column: number, row: number) => column >= 0 && column < GRID_SIDE && row >= 0 && row < GRID_SIDE && cells[row * GRID_SIDE + column] === 1;
  const fills: number[][][][] = [];
  const edges: number[][][] = [];
  for (let row = 0; row < GRID_SIDE; row++) {
    for (let column = 0; column < GRID_SIDE; column++) {
      if (cells[row * GRID_SIDE + column] !== 1) continue;
      const first = column;
      while ((column + 1) % 10 !== 0 && cells[row * GRID_SIDE + column + 1] === 1) column++;
      fills.push([cellRing({ lon: lon(first), lat: lat(row), width: (column - first + 1) * 2, height: 1 })]);
    }
  }
  if (fills.length === 0) return { fills, edges };
  // Lines along a run of the grid's edges that have a square on either side.
  const runs = (edge: (at: number, along: number) => boolean, line: (at: number, from: number, to: number) => number[][]) => {
    for (let at = 0; at <= 180; at++) {
      let from = -1;
      for (let along = 0; along <= 180; along++) {
        const drawn = along < 180 && edge(at, along);
        // A run ends at a field's edge too.
        if (from >= 0 && (!drawn || along % 10 === 0)) {
          edges.push(line(at, from, along));
          from = -1;
        }
        if (drawn && from < 0) from = along;
      }
    }
  };
  runs((row, column) => has(column, row) || has(column, row - 1), (row, from, to) => [[lon(from), lat(row)], [lon(to), lat(row)]]);
  runs((column, row) => has(column, row) || has(column - 1, row), (column, from, to) => [[lon(column), lat(from)], [lon(column), lat(to)]]);
  return { fills, edges };
}

export function compactPlaces(list: PlaceList, layer: MapLayer, place: string, highlight: readonly string[]): CompactPlaces {
  // Squares by their cell in the grid; fields (and anything else) keep a ring each.
  const cells: Record<Tone, Uint8Array> = { plain: new Uint8Array(GRID_SIDE * GRID_SIDE), worked: new Uint8Array(GRID_SIDE * GRID_SIDE), confirmed: new Uint8Array(GRID_SIDE * GRID_SIDE) };
  const rings: Record<Tone, number[][][][]> = { plain: [], worked: [], confirmed: [] };
  const stations: GeoJSON.Feature[] = [];
  const keys: string[] = [layer, place];
  let confirmed = 0;
  let places = 0;
  let active: { tone: Tone; ring: number[][] } | null = null;
  for (const { key, cell, rows } of list.places) {
    const tone = rowsTone(rows, highlight);
    if (tone === 'confirmed') confirmed++;
    places++;
    keys.push(key + tone[0]);
    if (layer === 'grids') {
      if (key === place) active = { tone, ring: cellRing(cell) };
      else if (key.length === 4) cells[tone][Math.round(cell.lat + 90) * GRID_SIDE + Math.round((cell.lon + 180) / 2)] = 1;
      else rings[tone].push([cellRing(cell)]);
    } else {
      stations.push({
        type: 'Feature',
        properties: { grid: key, active: key === place, tone },
        geometry: { type: 'Point', coordinates: [cell.lon + cell.width / 2, cell.lat + cell.height / 2] },
      });
    }
  }
  const squares: GeoJSON.Feature[] = [];
  for (const tone of TONES) {
    const { fills, edges } = squareShapes(cells[tone]);
    // The fields' rings are outlined as they are; the rows of squares by their grid lines.
    if (rings[tone].length > 0) squares.push({ type: 'Feature', properties: { active: false, tone }, geometry: { type: 'MultiPolygon', coordinates: rings[tone] } });
    if (fills.length > 0) squares.push({ type: 'Feature', properties: { active: false, tone, outline: false }, geometry: { type: 'MultiPolygon', coordinates: fills } });
    if (edges.length > 0) squares.push({ type: 'Feature', properties: { active: false, tone, edge: true }, geometry: { type: 'MultiLineString', coordinates: edges } });
  }
  // Drawn last, over its neighbours' edges.
  if (active) squares.push({ type: 'Feature', properties: { grid: place, active: true, tone: active.tone }, geometry: { type: 'Polygon', coordinates: [active.ring] } });
  return {
    squares: { type: 'FeatureCollection', features: squares },
    stations: { type: 'FeatureCollection', features: stations },
    confirmed,
    places,
    key: keys.join(' '),
  };
}

// The squares of layer "grids" as the first look draws them: each place's cell and tone, in the
// order of first appearance, a place named twice with the record it was last named with (as
// `mapPlaces` has them). Made straight from the reply's squares, reading a square's four
// characters for its cell: the places, the renderer's features and their keys took the page a
// second and more on a busy machine, ahead of the first squares, and wait until these are drawn.
export interface FirstSquares {
  // West longitude, south latitude, width and height of each place's cell, four numbers a place.
  cells: Float64Array;
  tones: Uint8Array;
  // The chosen place's index, or -1.
  active: number;
  places: number;
  confirmed: number;
  // The contacts of squares that are no locator.
  invalid: number;
}
// The square's cell index (row * 180 + column) when `grid` is a square in capitals, else -1.
function squareIndex(grid: string): number {
  if (grid.length !== 4) return -1;
  const field = grid.charCodeAt(0) - 65;
  const band = grid.charCodeAt(1) - 65;
  const column = grid.charCodeAt(2) - 48;
  const row = grid.charCodeAt(3) - 48;
  if (field < 0 || field > 17 || band < 0 || band > 17 || column < 0 || column > 9 || row < 0 || row > 9) return -1;
  return (band * 10 + row) * GRID_SIDE + field * 10 + column;
}
export function firstSquares(data: MapData, place: string, highlight: readonly string[]): FirstSquares {
  const toneOf = (rows: DrawnPlace['rows']) => TONES.indexOf(rowsTone(rows, highlight));
  if (!data.squares) {
    // A reply without squares: its places as the map has them.
    const { places, invalid } = mapPlaces(data, 'grids');
    const cells = new Float64Array(places.length * 4);
    const tones = new Uint8Array(places.length);
    places.forEach((p, i) => {
      cells.set([p.cell.lon, p.cell.lat, p.cell.width, p.cell.height], i * 4);
      tones[i] = toneOf(p.rows);
    });
    const active = places.findIndex((p) => p.key === place);
    return { cells, tones, active, places: places.length, confirmed: tones.filter((t) => t === 2).length, invalid };
  }
  const squares = data.squares;
  const cells = new Float64Array(squares.length * 4);
  const tones = new Uint8Array(squares.length);
  // Where each square's place is, by cell (its index plus one); other places by their key.
  const at = new Int32Array(GRID_SIDE * GRID_SIDE);
  const others = new Map<string, number>();
  let count = 0;
  let invalid = 0;
  let active = -1;
  for (const square of squares) {
    let key = square.grid;
    let index = squareIndex(key);
    let cell: CellBounds | null = null;
    if (index < 0) {
      const bounds = locatorBounds(key);
      if (!bounds) {
        invalid += square.count;
        continue;
      }
      key = placeKey(key, 'grids');
      cell = key === square.grid ? bounds : locatorBounds(key);
      if (!cell) continue;
      index = squareIndex(key);
    }
    let slot = index >= 0 ? at[index] - 1 : (others.get(key) ?? -1);
    if (slot < 0) {
      slot = count++;
      if (index >= 0) at[index] = slot + 1;
      else others.set(key, slot);
      if (cell) cells.set([cell.lon, cell.lat, cell.width, cell.height], slot * 4);
      else {
        cells[slot * 4] = (index % GRID_SIDE) * 2 - 180;
        cells[slot * 4 + 1] = Math.floor(index / GRID_SIDE) - 90;
        cells[slot * 4 + 2] = 2;
        cells[slot * 4 + 3] = 1;
      }
      if (place && key === place) active = slot;
    }
    tones[slot] = highlight.length === 0 ? 0 : groupHasChannel([square], highlight) ? 2 : 1;
  }
  let confirmed = 0;
  for (let i = 0; i < count; i++) if (tones[i] === 2) confirmed++;
  return { cells, tones: tones.subarray(0, count), active, places: count, confirmed, invalid };
}

// The first squares as the renderer draws them (fill by tone, the chosen square in the active
// colour, each outlined in its edge colour) on a 2D canvas over water, from a projection of the
// view: a first look drawn at once, in one pass, before the renderer is made. `project` gives the
// canvas pixel of a longitude and latitude; each square is drawn on every copy of the world that
// reaches the canvas. Squares side by side in a row are filled as one rectangle and their edges
// drawn as the grid's lines along them: a rectangle and an outline for each of tens of thousands
// of squares held the page for as long as the rest of the way to them.
export function drawFirstSquares(
  context: CanvasRenderingContext2D,
  width: number,
  height: number,
  first: FirstSquares,
  palette: Palette,
  project: (lon: number, lat: number) => [number, number],
): number {
  context.clearRect(0, 0, width, height);
  context.globalAlpha = 1;
  context.fillStyle = palette.water;
  context.fillRect(0, 0, width, height);
  const [west] = project(-180, 0);
  const [east] = project(180, 0);
  const span = east - west;
  const xOf = (lon: number) => west + ((lon + 180) / 360) * span;
  // Latitudes come from the projection once per row of squares, not per corner.
  const rows = new Map<number, number>();
  const yOf = (lat: number) => {
    let y = rows.get(lat);
    if (y === undefined) {
      y = project(0, lat)[1];
      rows.set(lat, y);
    }
    return y;
  };
  const shifts = span > 0 ? [-span, 0, span] : [0];
  const { cells, tones, active } = first;
  const marks = new Uint8Array(GRID_SIDE * GRID_SIDE);
  const has = (column: number, row: number) => column >= 0 && column < GRID_SIDE && row >= 0 && row < GRID_SIDE && marks[row * GRID_SIDE + column] === 1;
  let drawn = 0;
  const paint = (tone: number, chosen: boolean) => {
    marks.fill(0);
    // Rectangles to fill and lines to draw, four numbers each.
    const fills: number[] = [];
    const lines: number[] = [];
    const cell = (lon: number, lat: number, w: number, h: number) => {
      const x0 = xOf(lon);
      const x1 = xOf(lon + w);
      const y0 = yOf(lat + h);
      const y1 = yOf(lat);
      if (y1 < 0 || y0 > height) return;
      fills.push(x0, y0, x1 - x0, y1 - y0);
      lines.push(x0, y0, x1, y0, x1, y0, x1, y1, x1, y1, x0, y1, x0, y1, x0, y0);
    };
    let placed = 0;
    for (let i = 0; i < first.places; i++) {
      if ((i === active) !== chosen || tones[i] !== tone) continue;
      placed++;
      const [lon, lat, w, h] = [cells[i * 4], cells[i * 4 + 1], cells[i * 4 + 2], cells[i * 4 + 3]];
      // A square of the grid (not the chosen one, drawn alone) is marked for its row's runs.
      if (!chosen && w === 2 && h === 1 && Number.isInteger(lon / 2) && Number.isInteger(lat)) marks[(lat + 90) * GRID_SIDE + (lon + 180) / 2] = 1;
      else cell(lon, lat, w, h);
    }
    if (placed === 0) return;
    for (let row = 0; row < GRID_SIDE; row++)
      for (let column = 0; column < GRID_SIDE; column++) {
        if (!has(column, row)) continue;
        const from = column;
        while (has(column + 1, row)) column++;
        const y0 = yOf(row - 89);
        const y1 = yOf(row - 90);
        if (y1 < 0 || y0 > height) continue;
        fills.push(xOf(from * 2 - 180), y0, xOf(column * 2 - 178) - xOf(from * 2 - 180), y1 - y0);
      }
    // The grid's lines with a marked square on either side, joined along their runs.
    for (let at = 0; at <= GRID_SIDE; at++) {
      let from = -1;
      let upFrom = -1;
      for (let along = 0; along <= GRID_SIDE; along++) {
        const across = along < GRID_SIDE && (has(along, at) || has(along, at - 1));
        if (from >= 0 && !across) {
          lines.push(xOf(from * 2 - 180), yOf(at - 90), xOf(along * 2 - 180), yOf(at - 90));
          from = -1;
        }
        if (across && from < 0) from = along;
        const up = along < GRID_SIDE && (has(at, along) || has(at - 1, along));
        if (upFrom >= 0 && !up) {
          lines.push(xOf(at * 2 - 180), yOf(upFrom - 90), xOf(at * 2 - 180), yOf(along - 90));
          upFrom = -1;
        }
        if (up && upFrom < 0) upFrom = along;
      }
    }
    const name = TONES[tone];
    context.globalAlpha = SQUARE_OPACITY[name];
    context.fillStyle = chosen ? palette.square[0] : squareColor(palette, name);
    for (const shift of shifts)
      for (let k = 0; k < fills.length; k += 4) if (fills[k] + fills[k + 2] + shift >= 0 && fills[k] + shift <= width) context.fillRect(fills[k] + shift, fills[k + 1], fills[k + 2], fills[k + 3]);
    context.globalAlpha = 1;
    context.strokeStyle = chosen ? palette.edge[0] : edgeColor(palette, name);
    context.lineWidth = 1;
    context.beginPath();
    for (const shift of shifts)
      for (let k = 0; k < lines.length; k += 4) {
        if (Math.max(lines[k], lines[k + 2]) + shift < 0 || Math.min(lines[k], lines[k + 2]) + shift > width) continue;
        context.moveTo(lines[k] + shift, lines[k + 1]);
        context.lineTo(lines[k + 2] + shift, lines[k + 3]);
      }
    context.stroke();
    drawn += placed;
  };
  for (let tone = 0; tone < TONES.length; tone++) paint(tone, false);
  if (active >= 0) paint(tones[active], true);
  return drawn;
}

// The world's first view as the renderer makes it in a canvas of `width` × `height`: the world
// a pixel wider than the canvas on either side (LogMap's least zoom), centred on WORLD_BOUNDS in
// the Web Mercator projection and kept within its latitudes. Gives the canvas pixel of a
// longitude and latitude, for the first squares drawn before the renderer exists.
export function worldProjection(width: number, height: number): (lon: number, lat: number) => [number, number] {
  const size = width + 2;
  const mercator = (lat: number) => {
    const clamped = Math.max(-85.051129, Math.min(85.051129, lat));
    return 0.5 - Math.log(Math.tan(Math.PI / 4 + (clamped * Math.PI) / 360)) / (2 * Math.PI);
  };
  const [[west, south], [east, north]] = WORLD_BOUNDS;
  const half = height / 2 / size;
  const middle = (mercator(north) + mercator(south)) / 2;
  const centre = half >= 0.5 ? 0.5 : Math.max(half, Math.min(1 - half, middle));
  const lonCentre = (west + east) / 2;
  return (lon, lat) => [width / 2 + ((lon - lonCentre) / 360) * size, height / 2 + (mercator(lat) - centre) * size];
}

// The place of layer "grids" at a point: the square there, else the field (a 2-character
// locator's place), when either is a place.
export function placeAt({ keys }: PlaceList, longitude: number, latitude: number): string {
  const lon = ((((longitude + 180) % 360) + 360) % 360) - 180;
  for (const length of [4, 2] as const) {
    const key = locatorAt(lon, latitude, length);
    if (keys.has(key)) return key;
  }
  return '';
}

export function cellRing(cell: CellBounds): number[][] {
  const { lon, lat, width, height } = cell;
  return [
    [lon, lat],
    [lon + width, lat],
    [lon + width, lat + height],
    [lon, lat + height],
    [lon, lat],
  ];
}

const clampLat = (lat: number) => Math.max(-85, Math.min(85, lat));

// The smallest window holding every cell: the widest gap between the cells' longitudes (the
// one across the antimeridian included) is left out, so that a cluster around 180° gives a
// narrow view across it, with an east edge beyond 180.
export function fitLocatorBounds(cells: readonly CellBounds[]): Bounds | null {
  if (cells.length === 0) return null;
  const south = clampLat(Math.min(...cells.map((c) => c.lat)));
  const north = clampLat(Math.max(...cells.map((c) => c.lat + c.height)));
  const spans = cells.map((c) => [c.lon, c.lon + c.width] as const).sort((a, b) => a[0] - b[0]);
  let east = Math.max(...spans.map((s) => s[1]));
  let gap = spans[0][0] + 360 - east;
  let start = spans[0][0];
  east = spans[0][1];
  for (const [west, eastEdge] of spans.slice(1)) {
    if (west - east > gap) {
      gap = west - east;
      start = west;
    }
    east = Math.max(east, eastEdge);
  }
  const span = 360 - Math.max(0, gap);
  return [
    [start, south],
    [start + span, north],
  ];
}
