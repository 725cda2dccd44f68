// What the path strip shows, as pure data: the path and its ends for the inputs, the view that
// fits them (zoom and centre on the Mercator world of TILE pixels at zoom 0), and the strip's
// height. No canvas here, so that the rules are tried without a browser.
import { locatorBounds, locatorCentre, type CellBounds, type CountryPoint } from '../kit/locator';
import type { Bounds } from './mapModel';
import { PADDING, TILE, greatCirclePath, grownHeight, minimumZoom, pathBounds, type LonLat } from './pathGeometry';

// The renderer's latitude limit: the Mercator world is square.
const MAX_LAT = 85.051129;
const RAD = Math.PI / 180;

export const worldX = (lon: number) => ((lon + 180) / 360) * TILE;
export function worldY(lat: number) {
  const phi = Math.max(-MAX_LAT, Math.min(MAX_LAT, lat)) * RAD;
  return ((1 - Math.log(Math.tan(Math.PI / 4 + phi / 2)) / Math.PI) / 2) * TILE;
}

export interface PathPlan {
  path: LonLat[];
  rough: boolean;
  // The 4-character squares outlined: the own one, and the other station's when its locator is known.
  mine: CellBounds;
  theirs: CellBounds | null;
  // What the strip shows, in words a reader of the page (and its tests) can compare.
  from: string;
  to: string;
  // Tells one drawing from another: both ends and the roughness.
  key: string;
}

const square = (grid: string) => (grid.trim().length >= 4 ? locatorBounds(grid.trim().slice(0, 4)) : null);

// The path for the inputs, or null when it has no start or no end.
export function planPath(myGrid: string, grid: string, place: CountryPoint | null | undefined): PathPlan | null {
  const start = locatorCentre(myGrid);
  const mine = square(myGrid);
  if (!start || !mine) return null;
  const theirs = locatorCentre(grid);
  const point = place && Number.isFinite(place.latitude) && Number.isFinite(place.longitude) ? { lat: place.latitude, lon: place.longitude } : null;
  const end = theirs ?? point;
  if (!end) return null;
  const rough = theirs === null;
  const to = rough ? `~${end.lat.toFixed(2)},${end.lon.toFixed(2)}` : grid.trim().slice(0, 4).toUpperCase();
  return {
    path: greatCirclePath(start, end, 64),
    rough,
    mine,
    theirs: rough ? null : square(grid),
    from: myGrid.trim().slice(0, 4).toUpperCase(),
    to,
    key: [start.lat, start.lon, end.lat, end.lon, rough].join('|'),
  };
}

export interface View {
  zoom: number;
  // The middle of the strip on the world at zoom 0.
  x: number;
  y: number;
  width: number;
  height: number;
}

// The zoom at which the bounds fill the strip less its padding (as the renderer's camera
// for bounds has it).
export function fitZoom(bounds: Bounds, width: number, height: number): number {
  const dx = Math.abs(worldX(bounds[1][0]) - worldX(bounds[0][0]));
  const dy = Math.abs(worldY(bounds[0][1]) - worldY(bounds[1][1]));
  const room = Math.min((width - 2 * PADDING) / Math.max(dx, 1e-9), (height - 2 * PADDING) / Math.max(dy, 1e-9));
  return room > 0 ? Math.log2(room) : -Infinity;
}

// The view of the plan in a strip `width` wide and `height` high at first: the whole path when it
// fits at the zoom that keeps the world at least as wide as the strip, else its two ends, and a
// taller strip (up to the ceiling) when even those do not fit.
export function planView(plan: PathPlan, width: number, height: number): View {
  const z0 = minimumZoom(width);
  const fits = (b: Bounds, h: number) => fitZoom(b, width, h) >= z0;
  let bounds = pathBounds(plan.path);
  if (!fits(bounds, height)) bounds = pathBounds([plan.path[0], plan.path[plan.path.length - 1]]);
  let shownHeight = height;
  if (!fits(bounds, height)) shownHeight = Math.max(height, grownHeight(bounds, z0));
  const zoom = Math.max(z0, fitZoom(bounds, width, shownHeight));
  const x = (worldX(bounds[0][0]) + worldX(bounds[1][0])) / 2;
  let y = (worldY(bounds[0][1]) + worldY(bounds[1][1])) / 2;
  // Never past the top or the bottom of the world, as the renderer keeps its view.
  const half = shownHeight / 2 / 2 ** zoom;
  if (2 * half < TILE) y = Math.max(half, Math.min(TILE - half, y));
  else y = TILE / 2;
  return { zoom, x, y, width, height: shownHeight };
}

// The world copies (multiples of 360°) that the view's width reaches.
export function copiesInView(view: View): number[] {
  const half = view.width / 2 / 2 ** view.zoom;
  const first = Math.floor((view.x - half) / TILE);
  const last = Math.floor((view.x + half) / TILE);
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
}

// The opacity of an end dot that sits on an outlined square: fading out from zoom 3 to 4, where
// the square's outline is large enough to show the place.
export const squareDotOpacity = (zoom: number) => Math.max(0, Math.min(1, 4 - zoom));

// Line widths of the borders: 0.5 px at zoom 1 up to 1.3 px at zoom 6.
export const borderWidth = (zoom: number) => 0.5 + (0.8 * (Math.max(1, Math.min(6, zoom)) - 1)) / 5;
