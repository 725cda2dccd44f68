// The great-circle path of the path map, its bounds with a minimum span, and the strip's size.
import { locatorBounds } from '../kit/locator';
import { cellRing, type Bounds } from './mapModel';

export type LonLat = [number, number];
const RAD = Math.PI / 180;

export function greatCirclePath(from: { lat: number; lon: number }, to: { lat: number; lon: number }, segments = 64): LonLat[] {
  const vector = (lat: number, lon: number) => [Math.cos(lat * RAD) * Math.cos(lon * RAD), Math.cos(lat * RAD) * Math.sin(lon * RAD), Math.sin(lat * RAD)];
  const a = vector(from.lat, from.lon);
  const b = vector(to.lat, to.lon);
  const dot = Math.max(-1, Math.min(1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
  const angle = Math.acos(dot);
  const out: LonLat[] = [];
  let previous = from.lon;
  for (let k = 0; k <= segments; k++) {
    const t = k / segments;
    const [wa, wb] = angle < 1e-9 ? [1 - t, t] : [Math.sin((1 - t) * angle) / Math.sin(angle), Math.sin(t * angle) / Math.sin(angle)];
    const [x, y, z] = [0, 1, 2].map((i) => wa * a[i] + wb * b[i]);
    let lon = Math.atan2(y, x) / RAD;
    const lat = Math.atan2(z, Math.hypot(x, y)) / RAD;
    // Continuous across the antimeridian: longitudes may leave −180 … 180.
    while (lon - previous > 180) lon -= 360;
    while (previous - lon > 180) lon += 360;
    out.push([lon, lat]);
    previous = lon;
  }
  return out;
}

const KM_PER_DEGREE = 111.2;

export function pathBounds(positions: readonly LonLat[], minimumKm = 700): Bounds {
  let [west, east, south, north] = [Infinity, -Infinity, Infinity, -Infinity];
  for (const [lon, lat] of positions) {
    west = Math.min(west, lon);
    east = Math.max(east, lon);
    south = Math.min(south, lat);
    north = Math.max(north, lat);
  }
  const midLat = (south + north) / 2;
  const midLon = (west + east) / 2;
  const p = minimumKm / 2 / KM_PER_DEGREE;
  const e = p / Math.max(0.2, Math.cos(midLat * RAD));
  if (north - south < 2 * p) [south, north] = [midLat - p, midLat + p];
  if (east - west < 2 * e) [west, east] = [midLon - e, midLon + e];
  const clamp = (lat: number) => Math.max(-80, Math.min(80, lat));
  return [
    [west, clamp(south)],
    [east, clamp(north)],
  ];
}

export function squareOutline(locator: string): GeoJSON.Feature<GeoJSON.Polygon> | null {
  if (typeof locator !== 'string' || locator.trim().length < 4) return null;
  const cell = locatorBounds(locator.trim().slice(0, 4));
  return cell ? { type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [cellRing(cell)] } } : null;
}

// The Mercator ordinate of a latitude in degrees.
export const mercatorY = (lat: number) => Math.log(Math.tan(Math.PI / 4 + (lat * RAD) / 2));

export const TILE = 512;
export const PADDING = 10;
export const HEIGHT_CEILING = 260;

// The world at zoom z is TILE · 2^z pixels wide; never narrower than the strip.
export const minimumZoom = (width: number) => Math.max(0, Math.log2(width / TILE));

// The strip's height that shows the bounds at the given zoom, at most the ceiling.
export function grownHeight(bounds: Bounds, zoom: number): number {
  const span = mercatorY(bounds[1][1]) - mercatorY(bounds[0][1]);
  return Math.min(HEIGHT_CEILING, Math.ceil((span / (2 * Math.PI)) * TILE * 2 ** zoom + 2 * PADDING));
}
