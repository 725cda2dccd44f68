// What the window says it is doing while the frame's gate is taken: by the request that took it.
const BUSY_TEXTS: Readonly<Record<string, string>> = {
  save: 'Zapisywanie…',
  log_entry: 'Zapisywanie…',
  wsjtx: 'Uruchamianie odbioru z WSJT-X…',
  rig: 'Łączenie z radiem…',
  network: 'Uruchamianie synchronizacji…',
  import_adif: 'Importowanie pliku ADIF…',
  export_adif: 'Zapisywanie pliku ADIF…',
  // Not a request: the frame's own while the backend is told and the view read again.
  set_language: 'Zmiana języka…',
};

export function busyText(command: string): string {
  return BUSY_TEXTS[command] ?? 'Trwa operacja…';
}
