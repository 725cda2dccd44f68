// The built-in world base map as modules of the build: three JSON texts made from the Natural
// Earth TopoJSON of the world-atlas package, so that the map draws without fetching anything.
// "virtual:base-map" is the 1:50m atlas; "virtual:base-map-coarse" the 1:110m one, a seventh of
// its size, which is all the whole world's view can show and what the log map draws first.
// - land: the land polygons, one feature per polygon;
// - coast: the mesh of the land (every coastline arc once);
// - borders: the mesh of the countries, only arcs between two different countries.
// Features carry no properties; coordinates are rounded to two decimals, latitudes kept within
// the renderer's ±85°, and points that rounding makes equal to their neighbour are dropped.
// The atlas is made for a globe: a shape that crosses 180° steps from 179.9° to -180°, and
// Antarctica's ring runs once round the pole. On a flat map such a step draws a line (and a band
// of land) across the whole world, so every shape is cut at ±180° into pieces that stay within
// one copy of the world, and a ring round a pole is closed along the map's edge.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { feature, mesh } from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import type { Plugin } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const MODULES: Record<string, Scale> = { 'virtual:base-map': '50m', 'virtual:base-map-coarse': '110m' };
export type Scale = '50m' | '110m';

type Position = [number, number];
type Line = Position[];

const round = (value: number) => Math.round(value * 100) / 100;

function roundLine(line: number[][], closed: boolean): Line {
  const out: Line = [];
  for (const [lon, lat] of line) {
    const point: Position = [round(lon), round(Math.max(-85, Math.min(85, lat)))];
    const last = out[out.length - 1];
    if (!last || last[0] !== point[0] || last[1] !== point[1]) out.push(point);
  }
  if (closed && out.length > 1) {
    const [first, last] = [out[0], out[out.length - 1]];
    if (first[0] !== last[0] || first[1] !== last[1]) out.push([first[0], first[1]]);
  }
  return out;
}

// Longitudes made continuous: a step of more than half the world is the short step the other
// way round, so a shape crossing 180° runs on past it instead of jumping back across the map.
function unwrap(line: Line): Line {
  const out: Line = [];
  for (const [lon, lat] of line) {
    const last = out[out.length - 1];
    let x = lon;
    if (last) {
      while (x - last[0] > 180) x -= 360;
      while (last[0] - x > 180) x += 360;
    }
    out.push([x, lat]);
  }
  return out;
}

// The copies of the world a continuous shape reaches: copy k spans -180 + 360k … 180 + 360k.
function copies(line: Line): number[] {
  const xs = line.map(([x]) => x);
  const first = Math.ceil((Math.min(...xs) - 180) / 360 + 1e-9);
  const last = Math.floor((Math.max(...xs) + 180) / 360 - 1e-9);
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
}

const crossing = (a: Position, b: Position, x: number): Position => [x, a[1] + ((b[1] - a[1]) * (x - a[0])) / (b[0] - a[0])];
const shifted = (line: Line, by: number): Line => line.map(([x, y]) => [x + by, y]);

// The parts of an open line between two meridians.
function clipLine(line: Line, west: number, east: number): Line[] {
  const parts: Line[] = [];
  let part: Line = [];
  const end = () => {
    if (part.length) parts.push(part);
    part = [];
  };
  for (let i = 1; i < line.length; i++) {
    const [a, b] = [line[i - 1], line[i]];
    let [from, to] = [0, 1];
    if (a[0] === b[0]) {
      if (a[0] < west || a[0] > east) from = 2;
    } else {
      const [tw, te] = [(west - a[0]) / (b[0] - a[0]), (east - a[0]) / (b[0] - a[0])];
      [from, to] = [Math.max(0, Math.min(tw, te)), Math.min(1, Math.max(tw, te))];
    }
    if (from > to) {
      end();
      continue;
    }
    const at = (t: number): Position => [Math.min(east, Math.max(west, a[0] + (b[0] - a[0]) * t)), a[1] + (b[1] - a[1]) * t];
    if (!part.length || from > 0) {
      end();
      part.push(at(from));
    }
    part.push(at(to));
    if (to < 1) end();
  }
  end();
  return parts;
}

// A ring cut to the inside of one meridian (Sutherland–Hodgman): keep x >= edge when `east` is
// false, x <= edge when it is true. Pieces joined along the meridian keep a zero-width seam.
function clipRing(ring: Line, edge: number, east: boolean): Line {
  const inside = ([x]: Position) => (east ? x <= edge : x >= edge);
  const out: Line = [];
  ring.forEach((point, i) => {
    const previous = ring[(i + ring.length - 1) % ring.length];
    if (inside(point)) {
      if (!inside(previous)) out.push(crossing(previous, point, edge));
      out.push(point);
    } else if (inside(previous)) out.push(crossing(previous, point, edge));
  });
  return out;
}

const area = (ring: Line) =>
  ring.reduce((sum, [x, y], i) => {
    const [nx, ny] = ring[(i + 1) % ring.length];
    return sum + x * ny - nx * y;
  }, 0) / 2;

// A ring as the pieces that fall into each copy of the world, moved into -180…180; each piece
// is closed and rounded, and pieces without area are dropped.
function cutRing(ring: Line): Map<number, Line> {
  let open = unwrap(ring);
  const [first, last] = [open[0], open[open.length - 1]];
  if (Math.abs(last[0] - first[0]) > 1e-9) {
    // Once round a pole: close it along the map's edge on that pole's side.
    const pole = open.reduce((sum, [, y]) => sum + y, 0) < 0 ? -85 : 85;
    open = [...open, [last[0], pole], [first[0], pole]];
  } else open = open.slice(0, -1);
  const pieces = new Map<number, Line>();
  for (const k of copies(open)) {
    const piece = clipRing(clipRing(open, -180 + 360 * k, false), 180 + 360 * k, true);
    if (piece.length < 3) continue;
    const rounded = roundLine(shifted(piece, -360 * k), true);
    if (rounded.length >= 4 && Math.abs(area(rounded)) > 1e-6) pieces.set(k, rounded);
  }
  return pieces;
}

// A polygon as one polygon per copy of the world its outline reaches, each with its holes' pieces
// in the same copy.
function cutPolygon(polygon: Line[]): Line[][] {
  const [outline, ...holes] = polygon.map(cutRing);
  return [...outline.entries()].map(([k, ring]) => [ring, ...holes.flatMap((hole) => (hole.has(k) ? [hole.get(k)!] : []))]);
}

// A line as its pieces in each copy of the world, moved into -180…180. A line that only runs
// along the map's top or bottom edge (a polar ring after the latitudes were clamped) is dropped.
function cutLine(line: Line): Line[] {
  if (line.every(([, lat]) => Math.abs(lat) >= 85)) return [];
  const open = unwrap(line);
  return copies(open).flatMap((k) =>
    clipLine(open, -180 + 360 * k, 180 + 360 * k)
      .map((part) => roundLine(shifted(part, -360 * k), false))
      .filter((part) => part.length >= 2),
  );
}

export interface BaseMap {
  land: GeoJSON.FeatureCollection<GeoJSON.Polygon, null>;
  coast: GeoJSON.Feature<GeoJSON.MultiLineString, null>;
  borders: GeoJSON.Feature<GeoJSON.MultiLineString, null>;
}

export function buildBaseMap(scale: Scale = '50m'): BaseMap {
  const file = join(here, 'node_modules', 'world-atlas', `countries-${scale}.json`);
  const topology = JSON.parse(readFileSync(file, 'utf8')) as Topology;
  const landObject = topology.objects.land as GeometryCollection;
  const countries = topology.objects.countries as GeometryCollection;

  const polygons: GeoJSON.Feature<GeoJSON.Polygon, null>[] = [];
  const landShape = feature(topology, landObject) as GeoJSON.FeatureCollection | GeoJSON.Feature;
  const landFeatures = 'features' in landShape ? landShape.features : [landShape];
  for (const f of landFeatures) {
    const g = f.geometry;
    const rings = g.type === 'Polygon' ? [g.coordinates] : g.type === 'MultiPolygon' ? g.coordinates : [];
    for (const polygon of rings) {
      const kept = polygon.map((ring) => roundLine(ring, true)).filter((ring) => ring.length >= 4);
      if (!kept.length) continue;
      for (const piece of cutPolygon(kept))
        polygons.push({ type: 'Feature', properties: null, geometry: { type: 'Polygon', coordinates: piece } });
    }
  }
  const lines = (shape: GeoJSON.MultiLineString): Line[] =>
    shape.coordinates.map((line) => roundLine(line, false)).filter((line) => line.length >= 2).flatMap(cutLine);
  const coastShape = mesh(topology, landObject) as GeoJSON.MultiLineString;
  const borderShape = mesh(topology, countries, (a, b) => a !== b) as GeoJSON.MultiLineString;
  return {
    land: { type: 'FeatureCollection', features: polygons },
    coast: { type: 'Feature', properties: null, geometry: { type: 'MultiLineString', coordinates: lines(coastShape) } },
    borders: { type: 'Feature', properties: null, geometry: { type: 'MultiLineString', coordinates: lines(borderShape) } },
  };
}

export function baseMap(): Plugin {
  return {
    name: 'vantrel-base-map',
    resolveId(id) {
      return id in MODULES ? '\0' + id : null;
    },
    load(id) {
      const scale = id.startsWith('\0') ? MODULES[id.slice(1)] : undefined;
      if (!scale) return null;
      const map = buildBaseMap(scale);
      // JSON text parsed at run time: cheaper to load than the same data as object literals.
      const text = (value: unknown) => JSON.stringify(JSON.stringify(value));
      return `export const land = ${text(map.land)};\nexport const coast = ${text(map.coast)};\nexport const borders = ${text(map.borders)};\n`;
    },
  };
}
