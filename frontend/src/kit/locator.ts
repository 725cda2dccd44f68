import type { BandEntry } from '../types/operating';
// Frequencies, bands, Maidenhead locators and distances. Pure functions: a bad input gives null,
// an empty text or false, never an exception.

export interface CellBounds {
  lon: number;
  lat: number;
  width: number;
  height: number;
}
export interface Centre {
  lat: number;
  lon: number;
}
export interface CountryPoint {
  latitude: number;
  longitude: number;
}
export interface Distance {
  km: number;
  bearing: number;
}
export type StationDistance = Distance & { rough: boolean };
export type Position = [number, number];
export type Segment = [Position, Position];

export const GRID_STEPS: Record<2 | 4 | 6, { width: number; height: number }> = {
  2: { width: 20, height: 10 },
  4: { width: 2, height: 1 },
  6: { width: 2 / 24, height: 1 / 24 },
};

export function parseMegahertz(text: string): number | null {
  if (typeof text !== 'string') return null;
  const written = text.trim().replace(',', '.');
  if (!/^\d+(\.\d*)?$/.test(written)) return null;
  const [whole, decimals = ''] = written.split('.');
  const micro = (decimals + '000000').slice(0, 6);
  const hz = Number(whole) * 1_000_000 + Number(micro);
  return Number.isSafeInteger(hz) ? hz : null;
}

export function formatMegahertz(hz: number): string {
  if (typeof hz !== 'number' || !Number.isFinite(hz)) return '';
  let text = (hz / 1_000_000).toFixed(6).replace(/0+$/, '');
  const point = text.indexOf('.');
  const decimals = text.length - point - 1;
  if (decimals < 3) text += '0'.repeat(3 - decimals);
  return text;
}

export function bandForHz(hz: number, bands: readonly BandEntry[]): string {
  if (typeof hz !== 'number' || !Array.isArray(bands)) return '';
  for (const band of bands) if (band && band.low_hz <= hz && hz <= band.high_hz) return band.name;
  return '';
}

export function isInBand(hz: number, name: string, bands: readonly BandEntry[]): boolean {
  if (typeof hz !== 'number' || typeof name !== 'string' || !Array.isArray(bands)) return false;
  const wanted = name.toLowerCase();
  const band = bands.find((b) => b && typeof b.name === 'string' && b.name.toLowerCase() === wanted);
  return !!band && band.low_hz <= hz && hz <= band.high_hz;
}

// Field pair upper case, subsquare pairs lower case, digit pairs as they are.
export function locatorCase(text: string): string {
  if (typeof text !== 'string') return '';
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const pair = Math.floor(i / 2);
    const c = text[i];
    out += pair === 0 ? c.toUpperCase() : pair % 2 === 0 ? c.toLowerCase() : c;
  }
  return out;
}

const LOCATOR = /^[A-R]{2}(?:[0-9]{2}(?:[A-X]{2}(?:[0-9]{2})?)?)?$/;
const offsetOf = (c: string) => (c >= '0' && c <= '9' ? c.charCodeAt(0) - 48 : c.charCodeAt(0) - 65);

// A square as the log's replies name nearly all of them (four characters, the field's letters in
// upper case), read straight from its characters: a map of tens of thousands of squares waited
// for the pattern, the trimming and the case on the way to its first drawing. Null for anything
// else, which the pattern then reads.
function plainSquare(text: string): CellBounds | null {
  if (text.length !== 4) return null;
  const lon = text.charCodeAt(0) - 65;
  const lat = text.charCodeAt(1) - 65;
  const column = text.charCodeAt(2) - 48;
  const row = text.charCodeAt(3) - 48;
  if (lon < 0 || lon > 17 || lat < 0 || lat > 17 || column < 0 || column > 9 || row < 0 || row > 9) return null;
  return { lon: lon * 20 - 180 + column * 2, lat: lat * 10 - 90 + row, width: 2, height: 1 };
}

export function locatorBounds(text: string): CellBounds | null {
  if (typeof text !== 'string') return null;
  const plain = plainSquare(text);
  if (plain) return plain;
  const loc = text.trim().toUpperCase();
  if (!LOCATOR.test(loc)) return null;
  let width = 20;
  let height = 10;
  let lon = offsetOf(loc[0]) * 20 - 180;
  let lat = offsetOf(loc[1]) * 10 - 90;
  for (let i = 2; i < loc.length; i += 2) {
    const divisor = i === 4 ? 24 : 10;
    width /= divisor;
    height /= divisor;
    lon += offsetOf(loc[i]) * width;
    lat += offsetOf(loc[i + 1]) * height;
  }
  return { lon, lat, width, height };
}

const radians = (degrees: number) => (degrees * Math.PI) / 180;

export function greatCircle(lat1: number, lon1: number, lat2: number, lon2: number): Distance {
  const p1 = radians(lat1);
  const p2 = radians(lat2);
  const dl = radians(lon2 - lon1);
  const a = Math.sin((p2 - p1) / 2) ** 2 + Math.cos(p1) * Math.cos(p2) * Math.sin(dl / 2) ** 2;
  const km = Math.round(2 * 6371 * Math.asin(Math.min(1, Math.sqrt(a))));
  const y = Math.sin(dl) * Math.cos(p2);
  const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
  const bearing = (((Math.atan2(y, x) * 180) / Math.PI + 360) % 360);
  return { km, bearing: Math.round(bearing) % 360 };
}

export function locatorCentre(text?: string | null): Centre | null {
  if (typeof text !== 'string' || text.trim().length < 4) return null;
  const cell = locatorBounds(text);
  return cell ? { lat: cell.lat + cell.height / 2, lon: cell.lon + cell.width / 2 } : null;
}

export function locatorDistance(from?: string | null, to?: string | null): Distance | null {
  const a = locatorCentre(from);
  const b = locatorCentre(to);
  return a && b ? greatCircle(a.lat, a.lon, b.lat, b.lon) : null;
}

export function distanceToPoint(from?: string | null, point?: CountryPoint | null): Distance | null {
  const a = locatorCentre(from);
  if (!a || !point || !Number.isFinite(point.latitude) || !Number.isFinite(point.longitude)) return null;
  return greatCircle(a.lat, a.lon, point.latitude, point.longitude);
}

export function stationDistance(own?: string | null, other?: string | null, point?: CountryPoint | null): StationDistance | null {
  const exact = locatorDistance(own, other);
  if (exact) return { ...exact, rough: false };
  const rough = distanceToPoint(own, point);
  return rough ? { ...rough, rough: true } : null;
}

const letter = (n: number) => String.fromCharCode(65 + n);

export function locatorAt(longitude: number, latitude: number, length: 2 | 4 | 6 | 8): string {
  if (!Number.isFinite(longitude) || !Number.isFinite(latitude)) return '';
  const x = Math.min(Math.max(longitude + 180, 0), 359.999999999);
  const y = Math.min(Math.max(latitude + 90, 0), 180 - 1e-9);
  let out = letter(Math.floor(x / 20)) + letter(Math.floor(y / 10));
  if (length >= 4) out += String(Math.floor((x % 20) / 2)) + String(Math.floor(y % 10));
  if (length >= 6) out += letter(Math.floor(((x % 2) * 12) % 24)) + letter(Math.floor(((y % 1) * 24) % 24));
  return out;
}

export function gridLines(level: 2 | 4 | 6, west: number, east: number, south: number, north: number): Segment[] {
  const step = GRID_STEPS[level];
  if (!step || ![west, east, south, north].every(Number.isFinite)) return [];
  const { width: w, height: h } = step;
  const westEdge = Math.max(-180, Math.floor(west / w) * w);
  const eastEdge = Math.min(180, Math.ceil(east / w) * w);
  const southEdge = Math.max(-85, Math.floor(south / h) * h);
  const northEdge = Math.min(85, Math.ceil(north / h) * h);
  const out: Segment[] = [];
  for (let k = Math.round((westEdge + 180) / w); k * w - 180 <= eastEdge + 1e-9; k++) {
    const lon = k * w - 180;
    out.push([[lon, southEdge], [lon, northEdge]]);
  }
  for (let k = Math.round((southEdge + 90) / h); k * h - 90 <= northEdge + 1e-9; k++) {
    const lat = k * h - 90;
    out.push([[westEdge, lat], [eastEdge, lat]]);
  }
  return out;
}
