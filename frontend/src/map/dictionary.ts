// The maps' texts.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'Dopasuj do QSO':
    'Fit to QSOs',
  'Świat':
    'World',
  'Powiększ mapę':
    'Zoom in',
  'Pomniejsz mapę':
    'Zoom out',
  'Mapa QSO; przeciągnij, aby przesunąć; kółko, gest lub plus i minus zmieniają skalę':
    'QSO map; drag to pan; the wheel, a gesture or plus and minus change the scale',
  'To okno nie udostępnia grafiki WebGL, więc mapy nie da się narysować. Kwadraty i stacje są dostępne na liście poniżej.':
    'This window offers no WebGL graphics, so the map cannot be drawn. Squares and stations are listed below.',
  'Nie udało się wczytać rysowania mapy, więc mapy nie da się narysować. Kwadraty i stacje są dostępne na liście poniżej.':
    'The map\'s drawing could not be loaded, so the map cannot be drawn. Squares and stations are listed below.',
  'Miejsca na mapie':
    'Places on the map',
  'Kwadrat to pole lokatora 2° × 1° (w Polsce ok. 137 × 111 km), nie pozycja stacji.':
    'A square is a 2° × 1° locator square (about 137 × 111 km in Poland), not the station\'s position.',
  'Punkt to środek zapisanego lokatora: przy 6 znakach ok. 5 × 5 km, przy 4 znakach nawet 90 km od stacji.':
    'A dot is the centre of the logged locator: about 5 × 5 km with 6 characters, up to 90 km from the station with 4.',
  'Lokator z QRZ lub HamQTH to zwykle adres domowy, nie miejsce pracy /P.':
    'A locator from QRZ or HamQTH is usually the home address, not a /P operating spot.',
  'Bursztynowy punkt: bieżąca stacja {0}.':
    'Amber dot: current station {0}.',
  'Podkład: Natural Earth.':
    'Base map: Natural Earth.',
  '{0} z pozycją · {1} bez poprawnego lokatora':
    '{0} with a position · {1} without a valid locator',
  'potwierdzone ({0}): {1} z {2}':
    'confirmed ({0}): {1} of {2}',
  'tylko pracowane':
    'worked only',
  'Wybierz kwadrat lub stację, aby zobaczyć łączności.':
    'Choose a square or a station to see its contacts.',
  '{0}: {1}, stacje: {2}':
    '{0}: {1}, stations: {2}',
  'stacje: {0}':
    'stations: {0}',
  'Stacji w tym widoku nie narysowano: {0}; każdy kwadrat ma swoje najczęstsze. Przybliż, aby zobaczyć resztę.':
    'Stations in this view not drawn: {0}; each square shows its most worked ones. Zoom in to see the rest.',
  'Ścieżka do korespondenta':
    'Path to the other station',
  'Ścieżka do środka kraju korespondenta':
    'Path to the middle of the other station’s country',
});
