// A small still map of the great-circle path from the own locator to the other station (or,
// dashed, to the middle of its country). Loaded on demand; takes the renderer, palettes and
// style from the log map's chunk.
import { memo, useEffect, useRef, useState } from 'react';
import { translate } from '../language';
import { locatorCentre, type CountryPoint } from '../log/locator';
import { useDarkTheme } from '../settings/theme';
import { MapClass, PALETTES, style, type RendererMap } from './LogMap';
import { PADDING, greatCirclePath, grownHeight, minimumZoom, pathBounds, pathStyle, squareOutline, type LonLat } from './pathGeometry';
import type { Bounds } from './mapModel';

export interface PathMapProps {
  myGrid: string;
  grid: string;
  place?: CountryPoint | null;
}

const EMPTY: GeoJSON.FeatureCollection = { type: 'FeatureCollection', features: [] };
const collection = (features: Array<GeoJSON.Feature | null>): GeoJSON.FeatureCollection => ({
  type: 'FeatureCollection',
  features: features.filter((f): f is GeoJSON.Feature => f !== null),
});

function setData(map: RendererMap, source: string, data: GeoJSON.GeoJSON) {
  (map.getSource(source) as { setData(d: GeoJSON.GeoJSON): void } | undefined)?.setData(data);
}

export function PathMap({ myGrid, grid, place }: PathMapProps) {
  const dark = useDarkTheme();
  const boxRef = useRef<HTMLDivElement | null>(null);
  const mapRef = useRef<RendererMap | null>(null);
  // What the drawing shows now: the same path shown again after the strip was hidden (the same
  // station once more) needs no new drawing.
  const drawn = useRef({ key: '', width: 0 });
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);

  const start = locatorCentre(myGrid);
  const theirs = locatorCentre(grid);
  const end = theirs ?? (place && Number.isFinite(place.latitude) && Number.isFinite(place.longitude) ? { lat: place.latitude, lon: place.longitude } : null);
  const rough = theirs === null;
  const shown = start !== null && end !== null && !failed;

  // Made again with the other palette when the theme changes.
  useEffect(() => {
    const container = boxRef.current;
    if (!container) return;
    let map: RendererMap;
    try {
      const palette = PALETTES[dark ? 'dark' : 'light'];
      map = new MapClass({
        container,
        style: pathStyle(style(palette), palette),
        interactive: false,
        renderWorldCopies: true,
        attributionControl: false,
        fadeDuration: 0,
        // Sized below, only when its box really changes: the renderer's own tracking would size
        // the drawing to nothing each time the strip hides and draw it all again when it shows.
        trackResize: false,
      });
    } catch {
      setFailed(true);
      return;
    }
    mapRef.current = map;
    map.on('load', () => setLoaded(true));
    let width = container.clientWidth;
    const watcher = new ResizeObserver(() => {
      // Hidden, or as wide as it was drawn: nothing to draw again. The height is the path's.
      if (container.clientWidth === 0 || container.clientWidth === width) return;
      width = container.clientWidth;
      map.resize();
    });
    watcher.observe(container);
    return () => {
      watcher.disconnect();
      drawn.current = { key: '', width: 0 };
      map.remove();
      mapRef.current = null;
      setLoaded(false);
    };
  }, [dark]);

  const key = start && end ? [start.lat, start.lon, end.lat, end.lon, rough, myGrid, grid].join('|') : '';
  useEffect(() => {
    const map = mapRef.current;
    const container = boxRef.current;
    if (!map || !container || !loaded || !start || !end) return;
    if (drawn.current.key === key && drawn.current.width === container.clientWidth) return;
    const path = greatCirclePath(start, end, 64);
    setData(map, 'path', collection([{ type: 'Feature', properties: { rough }, geometry: { type: 'LineString', coordinates: path } }]));
    setData(map, 'mine', collection([squareOutline(myGrid)]));
    setData(map, 'theirs', rough ? EMPTY : collection([squareOutline(grid)]));
    const last = path[path.length - 1];
    setData(
      map,
      'ends',
      collection([
        { type: 'Feature', properties: { mine: true, square: true }, geometry: { type: 'Point', coordinates: path[0] } },
        { type: 'Feature', properties: { mine: false, square: !rough }, geometry: { type: 'Point', coordinates: last } },
      ]),
    );
    container.style.height = '';
    map.resize();
    const z0 = minimumZoom(container.clientWidth);
    map.setMinZoom(z0);
    const fits = (bounds: Bounds) => {
      const camera = map.cameraForBounds(bounds, { padding: PADDING });
      return camera !== undefined && (camera.zoom ?? -Infinity) >= z0;
    };
    let bounds = pathBounds(path);
    if (!fits(bounds)) bounds = pathBounds([path[0], last] as LonLat[]);
    if (!fits(bounds)) {
      container.style.height = `${grownHeight(bounds, z0)}px`;
      map.resize();
    }
    map.fitBounds(bounds, { padding: PADDING, animate: false });
    drawn.current = { key, width: container.clientWidth };
    // The inputs are summed up in `key`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, key]);

  return (
    <div
      className="path-map"
      role="img"
      aria-label={rough ? translate('Ścieżka do środka kraju korespondenta') : translate('Ścieżka do korespondenta')}
      hidden={!shown}
      ref={boxRef}
    />
  );
}

// Drawn again only when what it shows changes, not with every render of the panel around it.
export default memo(PathMap);
