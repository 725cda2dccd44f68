// The log's map tab: its layer, the chosen place and highlight, the tools above the map and the
// map itself with the list of a chosen place's contacts.
import { useCallback, useMemo, useState, type ReactNode } from 'react';
import { qsoCount, translate, useLanguage } from '../language';
import { LogMap } from '../map/LogMap';
import { confirmedPlaces, mapPlaces, type MapData } from '../map/mapModel';
import { FacetPill } from './FacetPill';
import { CONFIRMATION_CHANNELS } from '../kit/channels';
import { readMapHighlight, writeMapHighlight } from './tableLogic';
import { EMPTY_MAP } from './useTableRows';
import type { Facet } from '../types/log';

// The map's frame and its first squares come with the log; the renderer and the base map come
// in a chunk of their own once those squares are on the screen.

export function useMapView() {
  const [mapLayer, setMapLayer] = useState<'grids' | 'stations'>('grids');
  const [mapPlace, setMapPlace] = useState('');
  const [highlight, setHighlight] = useState<string[]>(() => readMapHighlight());
  // The squares at the view's corners, kept only when they change.
  const [mapArea, setArea] = useState<readonly string[]>([]);
  const setMapArea = useCallback((area: readonly string[]) => setArea((held) => (held.join() === area.join() ? held : area)), []);
  return { mapLayer, setMapLayer, mapPlace, setMapPlace, highlight, setHighlight, mapArea, setMapArea };
}
export type MapView = ReturnType<typeof useMapView>;

export function MapTools({
  view,
  mapData,
  mapTotal,
  waiting,
  bands,
  setBands,
}: {
  view: MapView;
  mapData: MapData;
  mapTotal: number;
  waiting: boolean;
  bands: string[];
  setBands: (names: string[]) => void;
}) {
  const { mapLayer, setMapLayer, setMapPlace, highlight, setHighlight } = view;
  const language = useLanguage();
  // Places as the map draws them, counted per confirmation channel. Only the pill's open panel
  // reads the counts: the places are made and counted then, not in the render that brings the
  // map its squares (making them there held the first squares back).
  const highlightFacets: Facet[] = useMemo(() => {
    return CONFIRMATION_CHANNELS.map((c) => ({
      name: c.id,
      label: translate(c.label),
      get count() {
        return confirmedPlaces(mapPlaces(mapData, mapLayer), c.id);
      },
    }));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the labels are translated in it
  }, [mapData, mapLayer, language]);

  return (
    <div className="map-tools">
      <span role="group" aria-label={translate('Na mapie')}>
        {(['grids', 'stations'] as const).map((layer) => (
          <button
            key={layer}
            type="button"
            aria-pressed={mapLayer === layer}
            onClick={() => {
              setMapLayer(layer);
              setMapPlace('');
            }}
          >
            {layer === 'grids' ? translate('Kwadraty') : translate('Stacje')}
          </button>
        ))}
      </span>
      <FacetPill
        label={translate('Pasmo')}
        facets={(mapData.bands ?? []).map((b) => ({ name: b.band, count: b.count }))}
        chosen={bands}
        set={setBands}
        clearText={translate('Wszystkie pasma')}
      />
      <FacetPill
        label={translate('Potwierdzone')}
        facets={highlightFacets}
        chosen={highlight}
        set={(ids) => {
          setHighlight(ids);
          writeMapHighlight(ids);
        }}
        clearText={translate('Bez wyróżnienia')}
        extraClass="highlight"
      />
      <span>{waiting ? translate('Wczytywanie łączności na mapę…') : translate('{0} w filtrze', { 0: qsoCount(mapTotal) })}</span>
    </div>
  );
}

export function MapArea({
  hidden,
  view,
  mapData,
  waiting,
  selected,
  selectedGrid,
  myGrid,
  placeTotal,
  placeRows,
}: {
  hidden: boolean;
  view: MapView;
  mapData: MapData;
  waiting: boolean;
  selected: string | null;
  selectedGrid: string;
  myGrid: string;
  placeTotal: number;
  // The chosen place's contacts as a table.
  placeRows: ReactNode;
}) {
  const { mapLayer, mapPlace, setMapPlace, highlight, setMapArea } = view;
  return (
    <div className="map-area" hidden={hidden}>
      <LogMap
        data={waiting ? EMPTY_MAP : mapData}
        loading={waiting}
        selected={selected ?? null}
        selectedGrid={selectedGrid}
        myGrid={myGrid}
        layer={mapLayer}
        highlight={highlight}
        place={mapPlace}
        onPlace={setMapPlace}
        onArea={setMapArea}
      >
        {mapPlace && (
          <section className="place-list" aria-label={translate('Łączności z {0}', { 0: mapPlace })}>
            <header>
              <strong>{mapPlace}</strong> {qsoCount(placeTotal)}
              <button type="button" aria-label={translate('Zamknij łączności z {0}', { 0: mapPlace })} onClick={() => setMapPlace('')}>
                ×
              </button>
            </header>
            {placeRows}
          </section>
        )}
      </LogMap>
    </div>
  );
}
