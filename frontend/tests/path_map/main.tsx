// A test-only page that mounts the path map with the inputs of its address:
// ?my=JO91&grid=KO02&lat=-41&lon=174 (lat and lon give the country point).
import { Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/styles.css';
import '../../src/frame/frame.css';
import '../../src/dialogs.css';
import '../../src/map/map.css';

const PathMap = lazy(() => import('../../src/map/PathMap'));
const query = new URLSearchParams(location.search);
const lat = query.get('lat');
const lon = query.get('lon');
const place = lat !== null && lon !== null ? { latitude: Number(lat), longitude: Number(lon) } : null;

createRoot(document.getElementById('root')!).render(
  <div style={{ display: 'flex', width: 640 }}>
    <Suspense fallback={<div className="path-map" />}>
      <PathMap myGrid={query.get('my') ?? ''} grid={query.get('grid') ?? ''} place={place} />
    </Suspense>
  </div>,
);
