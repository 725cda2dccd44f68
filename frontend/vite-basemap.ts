// The built-in world base map as a module of the build, "virtual:base-map": three JSON texts
// made from the Natural Earth 1:50m TopoJSON of the world-atlas package, so that the map draws
// without fetching anything.
// - land: the land polygons, one feature per polygon;
// - coast: the mesh of the land (every coastline arc once);
// - borders: the mesh of the countries, only arcs between two different countries.
// Features carry no properties; coordinates are rounded to two decimals, latitudes kept within
// the renderer's ±85°, and points that rounding makes equal to their neighbour are dropped.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { feature, mesh } from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import type { Plugin } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const BASE_MAP = 'virtual:base-map';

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

export interface BaseMap {
  land: GeoJSON.FeatureCollection<GeoJSON.Polygon, null>;
  coast: GeoJSON.Feature<GeoJSON.MultiLineString, null>;
  borders: GeoJSON.Feature<GeoJSON.MultiLineString, null>;
}

export function buildBaseMap(): BaseMap {
  const file = join(here, 'node_modules', 'world-atlas', 'countries-50m.json');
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
      if (kept.length) polygons.push({ type: 'Feature', properties: null, geometry: { type: 'Polygon', coordinates: kept } });
    }
  }
  const lines = (shape: GeoJSON.MultiLineString): Line[] =>
    shape.coordinates.map((line) => roundLine(line, false)).filter((line) => line.length >= 2);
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
      return id === BASE_MAP ? '\0' + BASE_MAP : null;
    },
    load(id) {
      if (id !== '\0' + BASE_MAP) return null;
      const map = buildBaseMap();
      // JSON text parsed at run time: cheaper to load than the same data as object literals.
      const text = (value: unknown) => JSON.stringify(JSON.stringify(value));
      return `export const land = ${text(map.land)};\nexport const coast = ${text(map.coast)};\nexport const borders = ${text(map.borders)};\n`;
    },
  };
}
