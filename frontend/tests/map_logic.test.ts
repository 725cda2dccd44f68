// The log map's and the path map's pure rules: grouping, tones, fitted bounds, the great-circle
// path and its box, and the built-in base map.
import { describe, expect, it } from 'vitest';
import { featureFilter, type FilterSpecification } from '@maplibre/maplibre-gl-style-spec';
import type { FillLayerSpecification, LineLayerSpecification } from 'maplibre-gl';
import { buildBaseMap } from '../vite-basemap';
import { locatorBounds, locatorCentre } from '../src/kit/locator';
import {
  PALETTES,
  WORLD_BOUNDS,
  GRATICULE,
  baseStyle,
  compactPlaces,
  confirmedPlaces,
  drawFirstSquares,
  firstSquares,
  fitLocatorBounds,
  gridLevel,
  groupMapData,
  groupMapRows,
  mapDataOf,
  mapPlaces,
  sameMapData,
  paletteProperties,
  placeAt,
  placeFeatures,
  placeListOf,
  placeTone,
  worldProjection,
  type BaseMapText,
  type MapData,
  type MapStation,
} from '../src/map/mapModel';
import { HEIGHT_CEILING, greatCirclePath, grownHeight, minimumZoom, pathBounds, squareOutline } from '../src/map/pathGeometry';
import { copiesInView, fitZoom, planPath, planView, squareDotOpacity, worldX, worldY } from '../src/map/pathView';

// Whether a layer's filter lets a feature of the given geometry type (2 line, 3 polygon) through.
const passes = (filter: FilterSpecification | undefined, type: 2 | 3, properties: Record<string, unknown>) =>
  featureFilter(filter, 'filter').filter({ zoom: 2 }, { type, properties } as never);

const station = (call: string, grid: string, count = 1, channels: string[] = []): MapStation => ({
  call,
  grid,
  count,
  channels,
});

describe('the map_rows reply', () => {
  const reply = { total: 5, unlocated: 1, calls: ['SP1A', 'SP2B', 'XX1X'], grids: ['JO91ab', 'JO91cd', 'JS91'], counts: [2, 1, 1], channels: [0, 1 | 2, 16] };
  it('reads the lists side by side, channel bits as names', () => {
    const data = mapDataOf(reply);
    expect(data.stations.map((s) => [s.call, s.grid, s.count, s.channels])).toEqual([
      ['SP1A', 'JO91ab', 2, []],
      ['SP2B', 'JO91cd', 1, ['card', 'lotw']],
      ['XX1X', 'JS91', 1, ['qsl_file']],
    ]);
    expect(mapDataOf(null)).toEqual({ total: 0, unlocated: 0, stations: [] });
  });
  it('tells the same places from changed ones', () => {
    expect(sameMapData(mapDataOf(reply), mapDataOf({ ...reply }))).toBe(true);
    expect(sameMapData(mapDataOf(reply), mapDataOf({ ...reply, counts: [2, 1, 2] }))).toBe(false);
    expect(sameMapData(mapDataOf(reply), mapDataOf({ ...reply, channels: [0, 1, 16] }))).toBe(false);
    expect(sameMapData(mapDataOf(reply), mapDataOf({ ...reply, total: 6 }))).toBe(false);
  });
});

describe('the squares of a large log', () => {
  // Two squares of many stations of which the reply lists few, a field, and a locator that is none.
  const reply = {
    total: 1012,
    unlocated: 2,
    calls: ['SP1A', 'VK2B'],
    grids: ['JO91ab', 'QF56cd'],
    counts: [3, 1],
    channels: [0, 2],
    omitted: 40,
    squares: { grids: ['JO', 'JO91', 'JS91', 'QF56'], counts: [1, 900, 4, 105], stations: [1, 30, 1, 12], channels: [0, 1, 0, 2] },
  };
  it('makes every square a place, whatever stations are listed, and counts bad locators from the squares', () => {
    const data = mapDataOf(reply);
    expect(data.squares!.map((q) => [q.grid, q.count, q.stations, q.channels])).toEqual([
      ['JO', 1, 1, []],
      ['JO91', 900, 30, ['card']],
      ['JS91', 4, 1, []],
      ['QF56', 105, 12, ['lotw']],
    ]);
    const grids = groupMapData(data, 'grids');
    expect([...grids.groups.keys()]).toEqual(['JO', 'JO91', 'QF56']);
    expect(grids.invalid).toBe(4);
    const features = placeFeatures(grids, 'grids', '', ['card']);
    expect(features.squares.features.map((f) => [f.properties!.label, f.properties!.tone])).toEqual([
      ['JO: 1 QSO · stacje: 1', 'worked'],
      ['JO91: 900 QSO · SP1A … stacje: 30', 'confirmed'],
      ['QF56: 105 QSO · VK2B … stacje: 12', 'worked'],
    ]);
    // The dots are the listed stations'; the bad locators still come from the squares.
    const dots = groupMapData(data, 'stations');
    expect([...dots.groups.keys()]).toEqual(['JO91ab', 'QF56cd']);
    expect(dots.invalid).toBe(4);
  });
  it('labels squares by their counts when the reply lists no stations, and keeps the places of the same squares', () => {
    const alone = mapDataOf({ ...reply, calls: [], grids: [], counts: [], channels: [], omitted: 44 });
    const labels = placeFeatures(groupMapData(alone, 'grids'), 'grids', '', []).squares.features.map((f) => f.properties!.label);
    expect(labels).toEqual(['JO: 1 QSO · stacje: 1', 'JO91: 900 QSO · stacje: 30', 'QF56: 105 QSO · stacje: 12']);
    // A later read with an area's stations and the same squares: the places drawn stay.
    const area = { ...mapDataOf(reply), squares: alone.squares };
    expect(mapPlaces(area, 'grids')).toBe(mapPlaces(alone, 'grids'));
    expect(mapPlaces(mapDataOf(reply), 'grids')).not.toBe(mapPlaces(alone, 'grids'));
  });
  it("draws the first squares in the renderer's first view of the world", () => {
    const project = worldProjection(1000, 500);
    // The world a pixel wider than the canvas either side, centred between the bounds' latitudes.
    expect(project(-180, 0)[0]).toBeCloseTo(-1);
    expect(project(180, 0)[0]).toBeCloseTo(1001);
    expect(project(0, 0)[0]).toBeCloseTo(500);
    const [[, south], [, north]] = WORLD_BOUNDS;
    expect((project(0, south)[1] + project(0, north)[1]) / 2).toBeCloseTo(250);
    // North is up; a square's height grows towards the pole.
    expect(project(0, 60)[1]).toBeLessThan(project(0, 0)[1]);
    expect(project(0, 61)[1] - project(0, 60)[1]).toBeLessThan(project(0, 1)[1] - project(0, 0)[1]);
  });
  it('draws the squares as one shape per tone and the chosen one apart, keyed by what they show', () => {
    const data = mapDataOf(reply);
    const grids = groupMapData(data, 'grids');
    const drawn = compactPlaces(placeListOf(grids), 'grids', 'JO91', ['card']);
    expect(drawn.squares.features.map((f) => [f.properties, f.geometry.type])).toEqual([
      [{ active: false, tone: 'worked' }, 'MultiPolygon'],
      [{ active: false, tone: 'worked', outline: false }, 'MultiPolygon'],
      [{ active: false, tone: 'worked', edge: true }, 'MultiLineString'],
      [{ grid: 'JO91', active: true, tone: 'confirmed' }, 'Polygon'],
    ]);
    // The field as its ring, QF56 as a row of one square with its four edges.
    const [field, row, edges] = drawn.squares.features.map((f) => f.geometry as GeoJSON.MultiPolygon | GeoJSON.MultiLineString);
    expect(field.coordinates.map((p) => p[0][0])).toEqual([[0, 50]]);
    expect(row.coordinates).toEqual([[[[150, -34], [152, -34], [152, -33], [150, -33], [150, -34]]]]);
    expect(edges.coordinates).toHaveLength(4);
    expect([drawn.places, drawn.confirmed, drawn.stations.features.length]).toEqual([3, 1, 0]);
    // A save that changes only counts draws the same; another tone, place or highlight does not.
    const counted = groupMapData(mapDataOf({ ...reply, total: 1013, squares: { ...reply.squares, counts: [1, 901, 4, 105] } }), 'grids');
    expect(compactPlaces(placeListOf(counted), 'grids', 'JO91', ['card']).key).toBe(drawn.key);
    const retoned = groupMapData(mapDataOf({ ...reply, squares: { ...reply.squares, channels: [0, 0, 0, 1] } }), 'grids');
    for (const other of [compactPlaces(placeListOf(retoned), 'grids', 'JO91', ['card']), compactPlaces(placeListOf(grids), 'grids', '', ['card']), compactPlaces(placeListOf(grids), 'grids', 'JO91', [])])
      expect(other.key).not.toBe(drawn.key);
    // The dots keep a feature each, their place key for the pointer.
    const dots = compactPlaces(placeListOf(groupMapData(data, 'stations')), 'stations', '', []);
    expect(dots.squares.features).toEqual([]);
    expect(dots.stations.features.map((f) => f.properties)).toEqual([
      { grid: 'JO91ab', active: false, tone: 'plain' },
      { grid: 'QF56cd', active: false, tone: 'plain' },
    ]);
    expect(compactPlaces(placeListOf(groupMapData(data, 'stations')), 'stations', '', []).key).not.toBe(compactPlaces(placeListOf(grids), 'grids', '', []).key);
  });

  it.each([
    [
      'a row of neighbours as one rectangle, with the grid lines between and around them',
      ['JO80', 'JO90', 'JO81'],
      [
        [[16, 50], [20, 50], [20, 51], [16, 51], [16, 50]],
        [[16, 51], [18, 51], [18, 52], [16, 52], [16, 51]],
      ],
      [
        [[16, 50], [20, 50]],
        [[16, 51], [20, 51]],
        [[16, 52], [18, 52]],
        [[16, 50], [16, 52]],
        [[18, 50], [18, 52]],
        [[20, 50], [20, 51]],
      ],
    ],
    [
      'neighbours either side of a field edge as two rectangles, their lines cut there',
      ['JO90', 'KO00'],
      [
        [[18, 50], [20, 50], [20, 51], [18, 51], [18, 50]],
        [[20, 50], [22, 50], [22, 51], [20, 51], [20, 50]],
      ],
      [
        [[18, 50], [20, 50]],
        [[20, 50], [22, 50]],
        [[18, 51], [20, 51]],
        [[20, 51], [22, 51]],
        [[18, 50], [18, 51]],
        [[20, 50], [20, 51]],
        [[22, 50], [22, 51]],
      ],
    ],
    [
      'squares on both edges of the world apart, not joined across it',
      ['AA00', 'RA90'],
      [
        [[-180, -90], [-178, -90], [-178, -89], [-180, -89], [-180, -90]],
        [[178, -90], [180, -90], [180, -89], [178, -89], [178, -90]],
      ],
      [
        [[-180, -90], [-178, -90]],
        [[178, -90], [180, -90]],
        [[-180, -89], [-178, -89]],
        [[178, -89], [180, -89]],
        [[-180, -90], [-180, -89]],
        [[-178, -90], [-178, -89]],
        [[178, -90], [178, -89]],
        [[180, -90], [180, -89]],
      ],
    ],
  ])('draws %s', (_, grids, rectangles, lines) => {
    const data = mapDataOf({ total: grids.length, unlocated: 0, calls: [], grids: [], counts: [], channels: [], squares: { grids, counts: grids.map(() => 1), stations: grids.map(() => 1), channels: grids.map(() => 0) } });
    const [fills, edges] = compactPlaces(placeListOf(groupMapData(data, 'grids')), 'grids', '', []).squares.features.map((f) => (f.geometry as GeoJSON.MultiPolygon).coordinates);
    expect(fills.map((p) => p[0])).toEqual(rectangles);
    expect(edges).toEqual(lines);
  });

  it('finds the square under the pointer, else its field, on any world copy', () => {
    const grids = groupMapData(mapDataOf(reply), 'grids');
    expect(
      [
        [19, 51.5],
        [19 + 360, 51.5],
        [15, 55],
        [151, -33.5],
        [151 - 720, -33.5],
        [25, 51.5],
        [-100, 40],
      ].map(([lon, lat]) => placeAt(placeListOf(grids), lon, lat)),
    ).toEqual(['JO91', 'JO91', 'JO', 'QF56', 'QF56', '', '']);
  });

  // The canvas's places come from the squares alone, the grouping's lists only later: both must
  // name the same places, cells, tones and counts, whatever the reply holds.
  it.each([
    ['squares with a field, a bad locator and a station list', reply],
    ['a square named twice, the second time in lower case with another channel', { ...reply, squares: { ...reply.squares, grids: ['JO91', 'QF56', 'jo91'], counts: [5, 2, 1], stations: [2, 1, 1], channels: [0, 2, 1] } }],
    ['squares that are no locator at all', { ...reply, squares: { grids: ['', 'ZZ99', 'JO9', 'KO02'], counts: [3, 2, 1, 7], stations: [1, 1, 1, 2], channels: [1, 1, 1, 0] } }],
    ['no squares, the stations alone', { ...reply, squares: undefined }],
  ])('draws, fits and counts the same places as the grouping: %s', (_, given) => {
    const data = mapDataOf(given);
    for (const layer of ['grids', 'stations'] as const) {
      const grouping = groupMapData(data, layer);
      const list = mapPlaces(data, layer);
      expect(list.places.map((p) => p.key)).toEqual([...grouping.groups.keys()]);
      expect(list.places.map((p) => p.cell)).toEqual([...grouping.groups.keys()].map((key) => locatorBounds(key)));
      expect(list.invalid).toBe(grouping.invalid);
      for (const highlight of [[], ['card'], ['lotw', 'eqsl']]) expect(compactPlaces(list, layer, 'JO91', highlight)).toEqual(compactPlaces(placeListOf(grouping), layer, 'JO91', highlight));
      // The highlight pill's counts: the places of each channel alone.
      for (const channel of ['card', 'lotw', 'eqsl', 'qrz', 'qsl_file'])
        expect([channel, confirmedPlaces(list, channel)]).toEqual([
          channel,
          [...grouping.groups].filter(([key, group]) => placeTone(group, [channel], grouping.summaries?.get(key)) === 'confirmed').length,
        ]);
      for (const [lon, lat] of [[19, 51.5], [15, 55], [151, -33.5], [-100, 40]]) expect(placeAt(list, lon, lat)).toBe(placeAt(placeListOf(grouping), lon, lat));
    }
  });

  it('tells a changed square from the same ones', () => {
    expect(sameMapData(mapDataOf(reply), mapDataOf({ ...reply }))).toBe(true);
    expect(sameMapData(mapDataOf(reply), mapDataOf({ ...reply, squares: { ...reply.squares, counts: [1, 901, 4, 105] } }))).toBe(false);
    expect(sameMapData(mapDataOf(reply), mapDataOf({ ...reply, squares: undefined }))).toBe(false);
  });
});

describe('places', () => {
  const rows = [station('SP1A', 'JO91ab', 2), station('SP2B', 'JO91cd', 1, ['card']), station('SP1A', 'JO91cd'), station('XX1X', 'JS91', 4), station('DL1Z', 'jo', 1)];

  it('groups squares by four characters and dots by the whole locator, counting bad locators apart', () => {
    const squares = groupMapRows(rows, 'grids');
    expect([...squares.groups.keys()]).toEqual(['JO91', 'JO']);
    expect(squares.groups.get('JO91')!.map((s) => s.call)).toEqual(['SP1A', 'SP2B', 'SP1A']);
    expect(squares.invalid).toBe(4);
    const dots = groupMapRows(rows, 'stations');
    expect([...dots.groups.keys()]).toEqual(['JO91ab', 'JO91cd', 'JO']);
    expect(dots.invalid).toBe(4);
  });

  it('labels places and picks tones by the chosen channels', () => {
    const grouping = groupMapRows(rows, 'grids');
    const plain = placeFeatures(grouping, 'grids', '', []);
    expect(plain.stations.features).toEqual([]);
    expect(plain.squares.features.map((f) => f.properties)).toEqual([
      { grid: 'JO91', active: false, tone: 'plain', label: 'JO91: 4 QSO · SP1A, SP2B, SP1A' },
      { grid: 'JO', active: false, tone: 'plain', label: 'JO: 1 QSO · DL1Z' },
    ]);
    expect(plain.squares.features[0].geometry).toEqual({ type: 'Polygon', coordinates: [[[18, 51], [20, 51], [20, 52], [18, 52], [18, 51]]] });
    const lotw = placeFeatures(grouping, 'grids', 'JO91', ['lotw']);
    expect(lotw.squares.features.map((f) => [f.properties!.tone, f.properties!.active])).toEqual([['worked', true], ['worked', false]]);
    const card = placeFeatures(grouping, 'grids', '', ['lotw', 'card']);
    expect(card.confirmed).toBe(1);
    expect(card.squares.features[0].properties!.tone).toBe('confirmed');
    const dots = placeFeatures(groupMapRows(rows, 'stations'), 'stations', '', []);
    expect(dots.squares.features).toEqual([]);
    expect(dots.stations.features[0].geometry).toEqual({ type: 'Point', coordinates: [18 + 1 / 24, 51 + 1 / 24 + 1 / 48] });
  });

  it.each([
    ['squares-plain', { tone: 'plain' }, '#387961', 0.6],
    ['squares-worked', { tone: 'worked' }, '#c3cec9', 0.45],
    ['squares-confirmed', { tone: 'confirmed' }, '#2563eb', 0.8],
    // A selected place in the active colour with the opacity of its tone.
    ['squares-active-plain', { tone: 'plain', active: true }, '#cf953e', 0.6],
    ['squares-active-worked', { tone: 'worked', active: true }, '#cf953e', 0.45],
    ['squares-active-confirmed', { tone: 'confirmed', active: true }, '#cf953e', 0.8],
  ])('fills %s in one colour and opacity, of the features it alone draws', (id, properties, color, opacity) => {
    const { layers } = baseStyle(PALETTES.light, { land: { type: 'FeatureCollection', features: [] }, coast: GRATICULE, borders: GRATICULE });
    const layer = layers.find((l) => l.id === id)! as FillLayerSpecification;
    // Plain values: the layer shares the land's program instead of compiling one of its own.
    expect(layer.paint).toEqual({ 'fill-color': color, 'fill-opacity': opacity, 'fill-antialias': false });
    const tones = ['plain', 'worked', 'confirmed'];
    const features = [
      ...tones.flatMap((tone) => [{ tone, active: false, outline: false }, { tone, active: true }]),
      ...tones.map((tone) => ({ tone, active: false, edge: true })),
    ];
    const fills = layers.filter((l) => l.type === 'fill' && l.id !== 'land') as FillLayerSpecification[];
    // Each square's shape is drawn by one fill layer, its edge lines by none.
    for (const feature of features) {
      const drawing = fills.filter((l) => passes(l.filter, 3, feature));
      const shape = !('edge' in feature);
      expect(drawing.map((l) => l.id)).toEqual(shape ? [`squares-${feature.active ? 'active-' : ''}${feature.tone}`] : []);
    }
    expect(fills.some((l) => passes(l.filter, 3, properties) && l.id === id)).toBe(true);
  });

  it('outlines the fields and the chosen square and draws the edge lines, but not the rows of squares, one colour a tone', () => {
    const { layers } = baseStyle(PALETTES.dark, { land: { type: 'FeatureCollection', features: [] }, coast: GRATICULE, borders: GRATICULE });
    const lines = layers.filter((l) => l.type === 'line' && l.id.startsWith('square-edges')) as LineLayerSpecification[];
    const drawnBy = (properties: Record<string, unknown>) =>
      lines.filter((l) => passes(l.filter, 2, properties)).map((l) => [l.id, l.paint!['line-color']]);
    expect(drawnBy({ tone: 'plain', active: false, outline: false })).toEqual([]);
    expect(drawnBy({ tone: 'plain', active: false, edge: true })).toEqual([['square-edges-plain', '#7dd3bd']]);
    expect(drawnBy({ tone: 'worked', active: false })).toEqual([['square-edges-worked', '#4d6864']]);
    expect(drawnBy({ tone: 'confirmed', active: false, edge: true })).toEqual([['square-edges-confirmed', '#8fb4f5']]);
    expect(drawnBy({ tone: 'worked', active: true, grid: 'JO91' })).toEqual([['square-edges-active', '#f0c070']]);
    // No value of any layer's paint is read from the features but the dots' colour.
    for (const layer of layers)
      for (const [property, value] of Object.entries(layer.paint ?? {}))
        if (Array.isArray(value)) expect([layer.id, property, JSON.stringify(value).includes('["get"')]).toEqual([layer.id, property, layer.id === 'stations' && property === 'circle-color']);
  });

  it('makes the same sources and layers with the places first and the base map to join later', () => {
    const base: BaseMapText = { land: { type: 'FeatureCollection', features: [{ type: 'Feature', properties: null, geometry: GRATICULE.geometry }] }, coast: GRATICULE, borders: GRATICULE };
    const places = compactPlaces(placeListOf(groupMapRows([{ call: 'SP1A', grid: 'JO91', count: 1 }], 'grids')), 'grids', '', []);
    const whole = baseStyle(PALETTES.light, base);
    const first = baseStyle(PALETTES.light, null, places);
    // The base map's data and the theme's paint values find the same sources and layers later.
    expect(Object.keys(first.sources)).toEqual(Object.keys(whole.sources));
    expect(first.layers).toEqual(whole.layers);
    const data = (style: typeof whole, id: string) => (style.sources[id] as { data: unknown }).data;
    for (const id of ['land', 'coast', 'borders']) expect(data(first, id)).toEqual({ type: 'FeatureCollection', features: [] });
    expect([data(first, 'squares'), data(first, 'stations')]).toEqual([places.squares, places.stations]);
    expect([data(whole, 'land'), data(whole, 'squares')]).toEqual([base.land, { type: 'FeatureCollection', features: [] }]);
  });

  it('lists every paint value that differs between the palettes', () => {
    const light = paletteProperties(PALETTES.light);
    const dark = paletteProperties(PALETTES.dark);
    // Exactly the paint values in which the two palettes' styles differ.
    const base: BaseMapText = { land: { type: 'FeatureCollection', features: [] }, coast: GRATICULE, borders: GRATICULE };
    const [lightStyle, darkStyle] = [baseStyle(PALETTES.light, base), baseStyle(PALETTES.dark, base)];
    const differing = lightStyle.layers.flatMap((layer, i) =>
      Object.entries(layer.paint ?? {})
        .filter(([property, value]) => JSON.stringify(value) !== JSON.stringify((darkStyle.layers[i].paint as Record<string, unknown>)[property]))
        .map(([property]) => `${layer.id} ${property}`),
    );
    expect(light.map(([layer, property]) => `${layer} ${property}`).sort()).toEqual(differing.sort());
    light.forEach(([layer, property, value]) => expect(JSON.stringify((lightStyle.layers.find((l) => l.id === layer)!.paint as Record<string, unknown>)[property])).toBe(JSON.stringify(value)));
    light.forEach(([layer, property, value], i) => {
      expect([dark[i][0], dark[i][1]]).toEqual([layer, property]);
      expect(JSON.stringify(dark[i][2])).not.toBe(JSON.stringify(value));
    });
  });

  it.each([
    [0, null],
    [3.99, null],
    [4, 4],
    [8.9, 4],
    [9, 6],
    [12, 6],
  ] as const)('draws the locator grid at zoom %d with level %s', (zoom, level) => expect(gridLevel(zoom)).toBe(level));

  it('keeps the graticule to field edges, nothing at ±180° or the poles', () => {
    const lines = GRATICULE.geometry.coordinates;
    expect(lines).toHaveLength(34);
    const meridians = lines.filter(([[a], [b]]) => a === b).map(([[lon]]) => lon);
    expect(meridians).toHaveLength(17);
    expect(meridians.some((lon) => Math.abs(lon) === 180)).toBe(false);
    expect(lines[0]).toEqual([[-160, -85], [-160, 85]]);
    expect(lines[33]).toEqual([[-180, 80], [180, 80]]);
  });
});

describe('fitted bounds', () => {
  const cells = (...keys: string[]) => keys.map((k) => locatorBounds(k)!);
  it.each([
    ['one square', ['JO91'], [[18, 51], [20, 52]]],
    ['170° E and 170° W, across the antimeridian', ['RO50', 'AO50'], [[170, 50], [192, 51]]],
    ['both sides of Europe', ['JO91', 'IO91', 'KO02'], [[-2, 51], [22, 53]]],
    ['three far apart, leaving out the widest gap', ['AA00', 'JJ00', 'RR00'], [[0, -85], [182, 81]]],
  ])('%s', (_, keys, bounds) => {
    const got = fitLocatorBounds(cells(...keys))!;
    expect(got[0][0]).toBeCloseTo(bounds[0][0]);
    expect(got[0][1]).toBeCloseTo(bounds[0][1]);
    expect(got[1][0]).toBeCloseTo(bounds[1][0]);
    expect(got[1][1]).toBeCloseTo(bounds[1][1]);
  });
  it('has no bounds without places (the world is shown)', () => {
    expect(fitLocatorBounds([])).toBeNull();
    expect(WORLD_BOUNDS).toEqual([[-180, -60], [180, 78]]);
  });
});

describe('the path', () => {
  const JO91 = locatorCentre('JO91')!;
  const KO02 = locatorCentre('KO02')!;

  it('runs from one centre to the other in 65 points', () => {
    const path = greatCirclePath(JO91, KO02);
    expect(path).toHaveLength(65);
    expect(path[0][0]).toBeCloseTo(19);
    expect(path[0][1]).toBeCloseTo(51.5);
    expect(path[64][0]).toBeCloseTo(21);
    expect(path[64][1]).toBeCloseTo(52.5);
    const same = greatCirclePath(JO91, JO91, 4);
    expect(same.every(([lon, lat]) => Math.abs(lon - 19) < 1e-9 && Math.abs(lat - 51.5) < 1e-9)).toBe(true);
  });

  it('crosses the antimeridian as one line, Japan to Hawaii', () => {
    const path = greatCirclePath({ lat: 35.7, lon: 139.7 }, { lat: 21.3, lon: -157.9 });
    for (let i = 1; i < path.length; i++) expect(Math.abs(path[i][0] - path[i - 1][0])).toBeLessThan(10);
    expect(path[64][0]).toBeCloseTo(202.1);
  });

  it('boxes a short path in at least 700 km', () => {
    const [[west, south], [east, north]] = pathBounds(greatCirclePath(JO91, KO02));
    expect(north - south).toBeCloseTo(6.29, 1);
    expect(east - west).toBeCloseTo(10.2, 1);
    expect((north + south) / 2).toBeCloseTo(52.0, 0);
  });

  it('keeps the box within ±80° of latitude', () => {
    const [[, south], [, north]] = pathBounds([[0, 78], [10, 79]]);
    expect(north).toBe(80);
    expect(south).toBeCloseTo(78.5 - 350 / 111.2);
  });

  it('grows a strip for Europe to New Zealand no higher than the ceiling', () => {
    const path = greatCirclePath(JO91, locatorCentre('RE78')!);
    const z0 = minimumZoom(640);
    expect(z0).toBeCloseTo(Math.log2(1.25));
    const grown = grownHeight(pathBounds(path), z0);
    expect(grown).toBeGreaterThan(150);
    expect(grown).toBeLessThanOrEqual(HEIGHT_CEILING);
    expect(grownHeight([[0, -80], [10, 80]], 1)).toBe(HEIGHT_CEILING);
    expect(grownHeight(pathBounds([[17, 51.5], [21, 52.5]]), 0)).toBeLessThan(HEIGHT_CEILING);
    expect(minimumZoom(300)).toBe(0);
  });

  it('outlines four-character squares only', () => {
    expect(squareOutline('JO91ab')!.geometry.coordinates[0]).toEqual([[18, 51], [20, 51], [20, 52], [18, 52], [18, 51]]);
    expect(squareOutline('JO')).toBeNull();
    expect(squareOutline('JS91')).toBeNull();
  });

  it('plans the path to the locator, else dashed to the country point, else nothing', () => {
    const solid = planPath('JO91', 'ko02mb', { latitude: 10, longitude: 10 })!;
    expect([solid.rough, solid.from, solid.to]).toEqual([false, 'JO91', 'KO02']);
    expect(solid.theirs).toEqual(locatorBounds('KO02'));
    expect(solid.path[64][0]).toBeCloseTo(locatorCentre('KO02mb')!.lon);
    const rough = planPath('JO91', '', { latitude: 52, longitude: 19 })!;
    expect([rough.rough, rough.to, rough.theirs]).toEqual([true, '~52.00,19.00', null]);
    expect(rough.key).not.toBe(solid.key);
    for (const [my, grid, place] of [['JO', 'KO02', null], ['JO9', 'KO02', null], ['JO91', '', null], ['JO91', 'JS91', null], ['JO91', '', { latitude: NaN, longitude: 1 }]] as const)
      expect(planPath(my, grid, place)).toBeNull();
  });

  it('fits a short path in the strip around its middle, at least as wide as the world', () => {
    const plan = planPath('JO91', 'KO02', null)!;
    const view = planView(plan, 640, 150);
    expect(view.height).toBe(150);
    expect(view.zoom).toBeCloseTo(fitZoom(pathBounds(plan.path), 640, 150));
    expect(view.zoom).toBeGreaterThanOrEqual(minimumZoom(640));
    // The middle of the box: about 52° N, 20° E.
    expect(view.x).toBeCloseTo(worldX(20), 0);
    expect(Math.abs(view.y - worldY(52))).toBeLessThan(1);
    expect(copiesInView(view)).toEqual([0]);
    // The dots on the squares fade out between zoom 3 and 4, where the squares show the places.
    expect(view.zoom).toBeGreaterThan(3);
    expect(view.zoom).toBeLessThan(4);
    expect(squareDotOpacity(view.zoom)).toBeCloseTo(4 - view.zoom);
    expect([squareDotOpacity(2), squareDotOpacity(4.5)]).toEqual([1, 0]);
  });

  it('grows the strip for Europe to New Zealand and keeps the view on the world', () => {
    const view = planView(planPath('JO91', 'RE78', null)!, 640, 150);
    expect(view.height).toBeGreaterThan(150);
    expect(view.height).toBeLessThanOrEqual(HEIGHT_CEILING);
    expect(view.zoom).toBeCloseTo(minimumZoom(640));
    const half = view.height / 2 / 2 ** view.zoom;
    expect(view.y - half).toBeGreaterThanOrEqual(-1e-9);
    expect(view.y + half).toBeLessThanOrEqual(512 + 1e-9);
  });

  it('shows Japan to Hawaii across the antimeridian on two world copies', () => {
    const view = planView(planPath('PM95', 'BL11', null)!, 400, 150);
    expect(worldX(180)).toBe(512);
    expect(copiesInView(view)).toEqual([0, 1]);
  });
});

describe('the base map', () => {
  it('holds land, coastlines and borders without properties, to two decimals', () => {
    const map = buildBaseMap();
    const positions = (lines: number[][][]) => lines.flat();
    const land = map.land.features.flatMap((f) => positions(f.geometry.coordinates));
    expect(map.land.features.length).toBeGreaterThan(1000);
    expect(land.length).toBeGreaterThan(50_000);
    expect(positions(map.coast.geometry.coordinates).length).toBeGreaterThan(50_000);
    expect(positions(map.borders.geometry.coordinates).length).toBeGreaterThan(15_000);
    for (const f of [...map.land.features, map.coast, map.borders]) expect(f.properties).toBeNull();
    const all = [...land, ...positions(map.coast.geometry.coordinates), ...positions(map.borders.geometry.coordinates)];
    expect(all.every(([lon, lat]) => Math.abs(lon * 100 - Math.round(lon * 100)) < 1e-6 && Math.abs(lat) <= 85 && Math.abs(lon) <= 180)).toBe(true);
    expect(Math.max(...land.map((p) => p[1]))).toBeGreaterThan(83);
  });

  // The atlas's shapes that cross 180° (Chukotka, Wrangel Island, Fiji) and Antarctica's ring round
  // the pole used to step across the whole map, drawing lines and a band of land over the north.
  const map = buildBaseMap();
  const onLand = (lon: number, lat: number) =>
    map.land.features.some((f) =>
      f.geometry.coordinates.reduce((inside, ring) => {
        let crossed = false;
        for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
          const [[xi, yi], [xj, yj]] = [ring[i], ring[j]];
          if (yi > lat !== yj > lat && lon < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) crossed = !crossed;
        }
        return crossed !== inside;
      }, false),
    );

  it('never steps across the world, except along its bottom edge', () => {
    const lines = [...map.land.features.flatMap((f) => f.geometry.coordinates), ...map.coast.geometry.coordinates, ...map.borders.geometry.coordinates];
    const steps = lines.flatMap((line) => line.slice(1).map((b, i) => [line[i], b]));
    const across = steps.filter(([a, b]) => Math.abs(a[0] - b[0]) > 90 && !(a[1] === -85 && b[1] === -85));
    expect(across).toEqual([]);
  });

  // The whole world's view draws the 1:110m atlas, cut the same way, at a fraction of the points.
  it('keeps a coarse base map of few points that never steps across the world either', () => {
    const coarse = buildBaseMap('110m');
    const count = (m: typeof map) =>
      [...m.land.features.flatMap((f) => f.geometry.coordinates), ...m.coast.geometry.coordinates, ...m.borders.geometry.coordinates].flat().length;
    expect(count(coarse) * 4).toBeLessThan(count(map));
    expect(coarse.land.features.length).toBeGreaterThan(100);
    const lines = [...coarse.land.features.flatMap((f) => f.geometry.coordinates), ...coarse.coast.geometry.coordinates, ...coarse.borders.geometry.coordinates];
    const across = lines.flatMap((line) => line.slice(1).map((b, i) => [line[i], b])).filter(([a, b]) => Math.abs(a[0] - b[0]) > 90 && !(a[1] === -85 && b[1] === -85));
    expect(across).toEqual([]);
    for (const f of [...coarse.land.features, coarse.coast, coarse.borders]) expect(f.properties).toBeNull();
  });

  it.each([
    [0, 67, false, 'the Norwegian Sea'],
    [-25, 67.5, false, 'the Denmark Strait'],
    [-40, 50, false, 'the North Atlantic'],
    [-175, 58, false, 'the Bering Sea'],
    [51, 42, false, 'the Caspian Sea'],
    [-175, 66, true, 'Chukotka east of 180°'],
    [175, 67, true, 'Chukotka west of 180°'],
    [-179.5, 71.2, true, 'Wrangel Island'],
    [100, 60, true, 'Siberia'],
    [-100, 55, true, 'Canada'],
    [0, -80, true, 'Antarctica'],
    [179.9, -84.8, true, 'Antarctica west of 180°'],
    [-179.9, -84.8, true, 'Antarctica east of 180°'],
  ])('at %f, %f land is %s (%s)', (lon, lat, land) => {
    expect(onLand(lon, lat)).toBe(land);
  });
});

// The first squares drawn on a 2D canvas before the renderer draws its own: where each square
// lies by the view's projection, in its tone's colours and opacity, the chosen one last in the
// active colour, squares side by side as one rectangle within the grid's lines, and again on the
// world's copy that reaches a wide canvas.
describe('first squares', () => {
  const reply = (grids: string[], channels: number[]) =>
    mapDataOf({
      total: grids.length + 1,
      unlocated: 0,
      calls: [],
      grids: [],
      counts: [],
      channels: [],
      squares: { grids, counts: grids.map(() => 1), stations: grids.map(() => 1), channels },
    });
  const three = reply(['JO91', 'QF56', 'FN31'], [0, 2, 1]);
  // A projection of one pixel a degree: x from 180° W, y from 90° N.
  const project = (lon: number, lat: number): [number, number] => [lon + 180, 90 - lat];
  const round = (n: number) => Math.round(n * 100) / 100;
  const drawn = (data: MapData, width: number, place: string, highlight: string[]) => {
    const calls: string[] = [];
    const lines: string[] = [];
    let from = '';
    const context = {
      fillStyle: '',
      strokeStyle: '',
      globalAlpha: 1,
      lineWidth: 1,
      clearRect: () => {},
      fillRect(x: number, y: number, w: number, h: number) {
        calls.push(`fill ${this.fillStyle} ${this.globalAlpha} ${[x, y, w, h].map(round)}`);
      },
      beginPath: () => {},
      moveTo(x: number, y: number) {
        from = [x, y].map(round).join();
      },
      // Each line by its ends in order, whichever way it was drawn.
      lineTo(x: number, y: number) {
        lines.push([from, [x, y].map(round).join()].sort().join(' '));
      },
      stroke() {
        calls.push(`stroke ${this.strokeStyle}`);
      },
    };
    const count = drawFirstSquares(context as unknown as CanvasRenderingContext2D, width, 180, firstSquares(data, place, highlight), PALETTES.light, project);
    return { count, calls, lines: lines.sort() };
  };
  const light = PALETTES.light;

  it.each([
    ['no highlight', three, '', [], [`fill ${light.water} 1 0,0,360,180`, `fill ${light.square[1]} 0.6 330,123,2,1`, `fill ${light.square[1]} 0.6 106,48,2,1`, `fill ${light.square[1]} 0.6 198,38,2,1`]],
    ['confirmed by LoTW, one chosen', three, 'JO91', ['lotw'], [`fill ${light.water} 1 0,0,360,180`, `fill ${light.worked} 0.45 106,48,2,1`, `fill ${light.confirmed} 0.8 330,123,2,1`, `fill ${light.square[0]} 0.45 198,38,2,1`]],
    ['side by side in a row, and a field', reply(['JO81', 'JO91', 'JN'], [0, 0, 0]), '', [], [`fill ${light.water} 1 0,0,360,180`, `fill ${light.square[1]} 0.6 180,40,20,10`, `fill ${light.square[1]} 0.6 196,38,4,1`]],
  ])('puts every square where the view has it: %s', (_, data, place, highlight, fills) => {
    const { count, calls } = drawn(data, 360, place, highlight);
    expect(count).toBe(3);
    expect(calls.filter((c) => c.startsWith('fill'))).toEqual(fills);
    expect(calls.filter((c) => c.startsWith('stroke')).at(-1)).toBe(`stroke ${place ? light.edge[0] : light.edge[1]}`);
  });

  it.each([
    ['of one tone, their common edge once', [0, 0], ['196,38 196,39', '196,38 200,38', '196,39 200,39', '198,38 198,39', '200,38 200,39']],
    // Each tone outlines its own squares: the edge between them is drawn in either colour.
    ['of two tones, each outlined whole', [2, 0], ['196,38 196,39', '196,38 198,38', '196,39 198,39', '198,38 198,39', '198,38 198,39', '198,38 200,38', '198,39 200,39', '200,38 200,39']],
  ])('outlines squares side by side along the grid %s', (_, channels, expected) => {
    const { lines, calls } = drawn(reply(['JO81', 'JO91'], channels), 360, '', ['lotw']);
    expect(lines).toEqual(expected);
    expect(calls.filter((c) => c.startsWith('fill')).length).toBe(1 + new Set(channels).size);
  });

  it('draws a square again on the copy of the world a wide canvas shows', () => {
    const { lines } = drawn(reply(['JO91'], [0]), 720, '', []);
    expect(lines).toEqual(['198,38 198,39', '198,38 200,38', '198,39 200,39', '200,38 200,39', '558,38 558,39', '558,38 560,38', '558,39 560,39', '560,38 560,39']);
  });
});

// The first squares come straight from the reply's squares, without the map's places: they must
// hold the same places (cells, tones, the chosen one), in the same order, and count the same
// contacts without a locator, whatever the squares the reply names.
describe('first squares from the reply', () => {
  const reply = (grids: string[], channels: number[]) =>
    mapDataOf({
      total: 10,
      unlocated: 0,
      calls: ['SP1A'],
      grids: ['JO91AB'],
      counts: [1],
      channels: [0],
      squares: { grids, counts: grids.map((_, i) => i + 1), stations: grids.map(() => 1), channels },
    });
  it.each([
    ['squares', ['JO91', 'QF56', 'FN31'], [0, 2, 1], 'QF56', ['lotw']],
    ['a square named twice keeps its first place and its last record', ['JO91', 'FN31', 'JO91'], [2, 0, 0], '', ['lotw']],
    ['small letters, six characters and a field', ['jo91', 'KO02MM', 'JN', 'AR09'], [0, 2, 1, 2], 'JN', ['lotw', 'card']],
    ['no locators among them', ['', 'XX99', 'JO9', 'JO91'], [0, 0, 0, 2], 'JO91', []],
    ['the world corners', ['AA00', 'RR99', 'AR09', 'RA90'], [1, 2, 4, 0], '', ['eqsl']],
  ])('%s', (_, grids, channels, place, highlight) => {
    const data = reply(grids, channels);
    const list = mapPlaces(data, 'grids');
    const features = compactPlaces(list, 'grids', place, highlight);
    const first = firstSquares(data, place, highlight);
    const cells = Array.from({ length: first.places }, (_, i) => Array.from(first.cells.slice(i * 4, i * 4 + 4)));
    expect(cells).toEqual(list.places.map((p) => [p.cell.lon, p.cell.lat, p.cell.width, p.cell.height]));
    const tone = (rows: ReadonlyArray<{ channels?: string[] }>) =>
      highlight.length === 0 ? 0 : rows.some((r) => r.channels?.some((c) => highlight.includes(c))) ? 2 : 1;
    expect(Array.from(first.tones)).toEqual(list.places.map((p) => tone(p.rows)));
    expect(first.active).toBe(list.places.findIndex((p) => p.key === place));
    expect([first.places, first.confirmed, first.invalid]).toEqual([features.places, features.confirmed, list.invalid]);
  });
  it('takes the places of a reply without squares', () => {
    const data = mapDataOf({ total: 3, unlocated: 0, calls: ['SP1A', 'K1AB', 'XX'], grids: ['JO91AB', 'FN31', 'ZZ'], counts: [1, 1, 1], channels: [0, 2, 0] });
    const first = firstSquares(data, 'FN31', ['lotw']);
    expect([first.places, first.confirmed, first.invalid, first.active]).toEqual([2, 1, 1, 1]);
    expect(Array.from(first.cells)).toEqual([18, 51, 2, 1, -74, 41, 2, 1]);
  });
});
