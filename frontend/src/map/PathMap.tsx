// A small still map of the great-circle path from the own locator to the other station (or,
// dashed, to the middle of its country). Loaded on demand. Drawn on 2D canvases in two layers:
// the base map (water, land, grid, coasts, borders) is drawn once for each view, size and theme
// into a canvas of its own that is kept and shown again under the path when that view comes
// back, and the path itself is drawn on a clear canvas above it, at once and in full, so the strip
// always shows the inputs it was given last. A station named then costs the drawing of one line
// and two squares, not a copy of the whole strip's pixels. (The log map's renderer would build a
// WebGL context and tile the base map in a worker first: seconds of work without a GPU, for a
// strip that shows one line.)
import { memo, useLayoutEffect, useRef } from 'react';
import { borders, coast, land } from 'virtual:base-map';
import { translate, useLanguage } from '../language';
import type { CellBounds, CountryPoint } from '../kit/locator';
import { useDarkTheme } from '../kit/theme';
import { GRATICULE, PALETTES, cellRing, type Palette } from './mapModel';
import { TILE } from './pathGeometry';
import { borderWidth, copiesInView, planPath, planView, squareDotOpacity, worldX, worldY, type PathPlan, type View } from './pathView';

export interface PathMapProps {
  myGrid: string;
  grid: string;
  place?: CountryPoint | null;
}

// One shape of the base map (a polygon with its holes, or a line) and the box it lies in, on the
// world at zoom 0: a view draws only the shapes that reach into it.
interface Piece {
  path: Path2D;
  west: number;
  east: number;
  north: number;
  south: number;
}
type Box = Omit<Piece, 'path'>;

// A line through the positions (longitude, latitude) on the world at zoom 0, added to `target`;
// `box` grows to hold it.
function trace(target: Path2D, positions: number[][], close = false, box?: Box) {
  positions.forEach(([lon, lat], i) => {
    const [x, y] = [worldX(lon), worldY(lat)];
    if (box) {
      box.west = Math.min(box.west, x);
      box.east = Math.max(box.east, x);
      box.north = Math.min(box.north, y);
      box.south = Math.max(box.south, y);
    }
    if (i) target.lineTo(x, y);
    else target.moveTo(x, y);
  });
  if (close) target.closePath();
  return target;
}

// World pixels at zoom 0, shifted by `copy` whole worlds, to the canvas's pixels.
function onWorld(context: CanvasRenderingContext2D, view: View, ratio: number, copy: number) {
  const scale = 2 ** view.zoom;
  context.setTransform(scale * ratio, 0, 0, scale * ratio, (view.width / 2 - (view.x - copy * TILE) * scale) * ratio, (view.height / 2 - view.y * scale) * ratio);
}

// Strokes with line widths in screen pixels, whatever the view's transform.
function stroker(context: CanvasRenderingContext2D, view: View) {
  const scale = 2 ** view.zoom;
  return (path: Path2D, colour: string, width: number, alpha = 1) => {
    context.globalAlpha = alpha;
    context.strokeStyle = colour;
    context.lineWidth = width / scale;
    context.stroke(path);
  };
}

// The base map's outlines on the world at zoom 0, made once for every strip.
let outlines: { land: Piece[]; coast: Piece[]; borders: Piece[]; graticule: Path2D } | null = null;
function baseOutlines() {
  if (outlines) return outlines;
  const pieces = (text: string, close: boolean) => {
    const out: Piece[] = [];
    const piece = (rings: number[][][]) => {
      const path = new Path2D();
      const box = { west: Infinity, east: -Infinity, north: Infinity, south: -Infinity };
      for (const ring of rings) trace(path, ring, close, box);
      if (box.west <= box.east) out.push({ path, ...box });
    };
    const value = JSON.parse(text) as GeoJSON.FeatureCollection | GeoJSON.Feature;
    const features = value.type === 'FeatureCollection' ? value.features : [value];
    for (const { geometry } of features) {
      if (geometry.type === 'Polygon') piece(geometry.coordinates);
      else if (geometry.type === 'MultiLineString') for (const part of geometry.coordinates) piece([part]);
      else if (geometry.type === 'MultiPolygon') for (const polygon of geometry.coordinates) piece(polygon);
      else if (geometry.type === 'LineString') piece([geometry.coordinates]);
    }
    return out;
  };
  const graticule = new Path2D();
  for (const segment of GRATICULE.geometry.coordinates) trace(graticule, segment);
  outlines = { land: pieces(land, true), coast: pieces(coast, false), borders: pieces(borders, false), graticule };
  return outlines;
}

// Made ahead, while nothing else is going on, so that the first path of a session waits for none of it.
// (Nothing to make where the page has no canvas paths, as in a test's document.)
export function prepareBaseMap() {
  if (typeof Path2D !== 'undefined') baseOutlines();
}

// The shapes that reach into a box, as one path: filled or stroked once, as the whole layer was.
function within(pieces: Piece[], box: Box) {
  const path = new Path2D();
  for (const p of pieces) if (p.east >= box.west && p.west <= box.east && p.south >= box.north && p.north <= box.south) path.addPath(p.path);
  return path;
}

// The base map (water, land, grid, coasts and borders) of the views drawn last, each a canvas
// shown under the path: a station named again, or another in the same view, puts it back instead
// of filling and stroking some 140 000 points of outlines again, most of what a path's drawing
// cost.
const BASES_KEPT = 8;
const bases = new Map<string, HTMLCanvasElement>();

function baseLayer(view: View, ratio: number, pixelWidth: number, pixelHeight: number, palette: Palette) {
  const key = [view.zoom, view.x, view.y, pixelWidth, pixelHeight, ratio, palette.water, palette.land, palette.grid, palette.coast, palette.borders].join('|');
  const kept = bases.get(key);
  if (kept) {
    // The latest at the end, the oldest first to go.
    bases.delete(key);
    bases.set(key, kept);
    return kept;
  }
  const canvas = document.createElement('canvas');
  canvas.width = pixelWidth;
  canvas.height = pixelHeight;
  canvas.style.width = `${view.width}px`;
  canvas.style.height = `${view.height}px`;
  canvas.setAttribute('aria-hidden', 'true');
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.fillStyle = palette.water;
  context.fillRect(0, 0, pixelWidth, pixelHeight);
  const scale = 2 ** view.zoom;
  const stroke = stroker(context, view);
  const base = baseOutlines();
  context.lineJoin = 'round';
  context.lineCap = 'butt';
  // Half the view and a line's width beyond it, on the world at zoom 0.
  const [halfWidth, halfHeight, margin] = [view.width / 2 / scale, view.height / 2 / scale, 4 / scale];
  for (const copy of copiesInView(view)) {
    onWorld(context, view, ratio, copy);
    const centre = view.x - copy * TILE;
    const box = { west: centre - halfWidth - margin, east: centre + halfWidth + margin, north: view.y - halfHeight - margin, south: view.y + halfHeight + margin };
    context.globalAlpha = 1;
    context.fillStyle = palette.land;
    context.fill(within(base.land, box));
    stroke(base.graticule, palette.grid, 0.6, 0.6);
    stroke(within(base.coast, box), palette.coast, 0.8);
    stroke(within(base.borders, box), palette.borders, borderWidth(view.zoom));
  }
  bases.set(key, canvas);
  if (bases.size > BASES_KEPT) bases.delete(bases.keys().next().value!);
  return canvas;
}

// The base under the path: the kept layer itself, or a copy of it where another strip shows it
// already (a canvas stands in one place of the page only).
function showBase(slot: HTMLElement, base: HTMLCanvasElement) {
  let shown = base;
  if (base.isConnected && base.parentNode !== slot) {
    shown = document.createElement('canvas');
    shown.width = base.width;
    shown.height = base.height;
    shown.style.cssText = base.style.cssText;
    shown.setAttribute('aria-hidden', 'true');
    shown.getContext('2d')?.drawImage(base, 0, 0);
  }
  if (slot.firstChild !== shown || slot.childNodes.length !== 1) slot.replaceChildren(shown);
}

function draw(slot: HTMLElement, canvas: HTMLCanvasElement, plan: PathPlan, view: View, palette: Palette) {
  const ratio = window.devicePixelRatio || 1;
  const pixelWidth = Math.round(view.width * ratio);
  const pixelHeight = Math.round(view.height * ratio);
  const base = baseLayer(view, ratio, pixelWidth, pixelHeight, palette);
  if (!base) return false;
  if (canvas.width !== pixelWidth) canvas.width = pixelWidth;
  if (canvas.height !== pixelHeight) canvas.height = pixelHeight;
  const width = `${view.width}px`;
  const height = `${view.height}px`;
  if (canvas.style.width !== width) canvas.style.width = width;
  if (canvas.style.height !== height) canvas.style.height = height;
  const context = canvas.getContext('2d');
  if (!context) return false;
  const scale = 2 ** view.zoom;
  const stroke = stroker(context, view);
  showBase(slot, base);
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.globalAlpha = 1;
  context.clearRect(0, 0, pixelWidth, pixelHeight);
  context.lineJoin = 'round';
  context.lineCap = 'butt';
  context.setLineDash([]);

  // The path's own layers on the world copy the path starts in; the other square and the far end
  // where the path (whose longitudes run on past 180°) reaches them.
  onWorld(context, view, ratio, 0);
  const outline = (cell: CellBounds, shift: number) => trace(new Path2D(), cellRing({ ...cell, lon: cell.lon + shift }));
  const [startLon] = plan.path[0];
  const [endLon, endLat] = plan.path[plan.path.length - 1];
  stroke(outline(plan.mine, 0), palette.own, 1.5);
  if (plan.theirs) {
    const shift = Math.round((endLon - (plan.theirs.lon + plan.theirs.width / 2)) / 360) * 360;
    stroke(outline(plan.theirs, shift), palette.station[1], 1.5);
  }
  const line = trace(new Path2D(), plan.path);
  context.lineCap = 'round';
  // Dashes in line widths, as the log map's line layers count them: 1.5 on, 2 off.
  context.setLineDash(plan.rough ? [3 / scale, 4 / scale] : []);
  stroke(line, palette.edge[1], 2);
  context.setLineDash([]);

  // The end dots in screen pixels.
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  const toScreen = (lon: number, lat: number) => [view.width / 2 + (worldX(lon) - view.x) * scale, view.height / 2 + (worldY(lat) - view.y) * scale];
  const dot = (lon: number, lat: number, colour: string, onSquare: boolean) => {
    const alpha = onSquare ? squareDotOpacity(view.zoom) : 1;
    if (alpha <= 0) return;
    const [x, y] = toScreen(lon, lat);
    context.globalAlpha = alpha;
    context.beginPath();
    context.arc(x, y, 2.5, 0, 2 * Math.PI);
    context.fillStyle = colour;
    context.fill();
    context.lineWidth = 1;
    context.strokeStyle = palette.ring;
    context.stroke();
  };
  dot(startLon, plan.path[0][1], palette.own, true);
  dot(endLon, endLat, palette.station[1], !plan.rough);
  context.globalAlpha = 1;
  return true;
}

export function PathMap({ myGrid, grid, place }: PathMapProps) {
  // Memoised: a new language would otherwise leave its texts in the old one.
  useLanguage();
  const dark = useDarkTheme();
  const boxRef = useRef<HTMLDivElement | null>(null);
  const baseRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const plan = planPath(myGrid, grid, place);
  const shown = plan !== null;
  const current = useRef({ plan, dark });
  current.current = { plan, dark };
  // What the canvas shows now, so that the same drawing is not made twice.
  const drawn = useRef('');
  // The strip's width as last laid out and its height by the style sheet alone (without a long
  // path's taller strip), as the resize watcher reports them after the page's own layout. Never
  // read from the box while React commits: that lays the page out half-way, in a state that the
  // screen's own effects change again before the frame (the entry's values filled in), and the
  // web view without compositing then drew the whole workspace again in the frame that names
  // each station.
  const size = useRef<{ width: number; height: number } | null>(null);

  // Drawn before the frame that shows the strip: never a frame with the previous station.
  const paint = () => {
    const box = boxRef.current;
    const slot = baseRef.current;
    const canvas = canvasRef.current;
    const { plan: wanted, dark: darkNow } = current.current;
    if (!box || !slot || !canvas || !wanted || !size.current) return;
    const { width, height } = size.current;
    const key = [wanted.key, darkNow, width, height].join('|');
    if (drawn.current === key) return;
    const view = planView(wanted, width, height);
    // The path's view may grow the strip; otherwise it has the style sheet's height.
    const grown = view.height !== height ? `${Math.ceil(view.height)}px` : '';
    if (box.style.height !== grown) box.style.height = grown;
    if (!draw(slot, canvas, wanted, view, PALETTES[darkNow ? 'dark' : 'light'])) return;
    drawn.current = key;
    // For whoever reads the page: the squares and the end the canvas now shows.
    box.dataset.from = wanted.from;
    box.dataset.to = wanted.to;
    box.dataset.rough = String(wanted.rough);
  };
  const paintRef = useRef(paint);
  paintRef.current = paint;

  const key = plan?.key ?? '';
  useLayoutEffect(() => paintRef.current(), [key, dark]);

  // The strip's size, once it is first laid out and whenever it changes: drawn for it at once
  // (the watcher is told after the layout and before that frame is painted; watched from before
  // the first frame, so that frame already holds the drawing). A hidden strip (no size) keeps the
  // size it had, which it has again when shown.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const watcher = new ResizeObserver(([entry]) => {
      const width = Math.round(entry.contentRect.width);
      if (width === 0) return;
      // A taller strip of this component's own says nothing of the style sheet's height.
      const height = box.style.height === '' || !size.current ? Math.round(entry.contentRect.height) : size.current.height;
      if (size.current?.width !== width || size.current.height !== height) size.current = { width, height };
      paintRef.current();
    });
    watcher.observe(box);
    return () => watcher.disconnect();
  }, []);

  return (
    <div
      className="path-map"
      role="img"
      aria-label={plan?.rough ? translate('Ścieżka do środka kraju korespondenta') : translate('Ścieżka do korespondenta')}
      hidden={!shown}
      ref={boxRef}
    >
      {/* The kept base map's canvas, put in by the drawing, under the path's own. */}
      <div className="path-base" ref={baseRef} />
      <canvas className="path-line" ref={canvasRef} aria-hidden="true" />
    </div>
  );
}

// Drawn again only when what it shows changes, not with every render of the panel around it.
export default memo(PathMap);
