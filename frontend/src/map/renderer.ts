// The map's renderer and the world's coarse base map: a chunk of its own, loaded once the first
// squares are on the screen (or at once when there are none to draw first). About 1.3 MB of
// script, its parse and run held the page's thread ahead of the first squares on a busy machine.
import * as maplibregl from 'maplibre-gl';
import 'maplibre-gl/dist/maplibre-gl.css';
import workerUrl from 'maplibre-gl/dist/maplibre-gl-worker.mjs?url';
import { borders, coast, land } from 'virtual:base-map-coarse';

// The page's policy refuses blob workers: the worker is an asset of the build.
maplibregl.setWorkerUrl(workerUrl);
// The sources go to the workers in turn: with three, the squares' worker is not the one that
// cuts the land, the coastlines or the borders, and their first tiles do not wait behind them.
maplibregl.setWorkerCount(3);

export { maplibregl };
// The 1:110m base map's three JSON texts, parsed when first drawn.
export const coarseText = { land, coast, borders };
