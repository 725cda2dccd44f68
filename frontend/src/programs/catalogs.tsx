// Reference catalogues: the upload button, the view of one program's catalogue, and the summary
// cache that sizes reference inputs and gives them an example.
import { useEffect, useRef, useState } from 'react';
import { errorText, openFile, sendBeside } from '../bridge';
import { plural, translate } from '../language';
import type { Run } from '../api';
import type { CatalogSummary } from '../types/programs';

export type SummaryMap = ReadonlyMap<string, { chars: number; sample: string }>;

const asSummaries = (reply: unknown): CatalogSummary[] => (Array.isArray(reply) ? (reply as CatalogSummary[]) : []);

let cached: Promise<SummaryMap> | null = null;
const listeners = new Set<() => void>();

// One `catalogs` request shared by every caller until the next invalidation; a failure gives an
// empty map that stays until then.
export function loadSummaries(): Promise<SummaryMap> {
  cached ??= sendBeside({ command: 'catalogs' }).then(
    (reply) => {
      const map = new Map<string, { chars: number; sample: string }>();
      for (const s of asSummaries(reply))
        if (s && s.program && s.longest) map.set(String(s.program).toUpperCase(), { chars: s.longest, sample: s.sample ?? '' });
      return map;
    },
    () => new Map(),
  );
  return cached;
}

export function invalidateSummaries() {
  cached = null;
  for (const listener of [...listeners]) listener();
}

export function useCatalogSummaries(): SummaryMap {
  const [map, setMap] = useState<SummaryMap>(() => new Map());
  useEffect(() => {
    let live = true;
    const take = () => void loadSummaries().then((m) => live && setMap(m));
    listeners.add(take);
    take();
    return () => {
      live = false;
      listeners.delete(take);
    };
  }, []);
  return map;
}

export interface UploadStatus {
  text: string;
  bad: boolean;
}

export function CatalogueUploadButton({
  run,
  busy,
  label,
  onStatus,
  onInstalled,
}: {
  run: Run;
  busy: boolean;
  label: string;
  onStatus: (status: UploadStatus | null) => void;
  onInstalled: () => void;
}) {
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState('');
  const [message, setMessage] = useState('');
  const status = useRef(onStatus);
  status.current = onStatus;

  useEffect(() => {
    status.current(error ? { text: error, bad: true } : message ? { text: message, bad: false } : null);
  }, [error, message]);

  // The native dialog, and the shell reads the file within its bound: read in the web view, a
  // pipe chosen would hold the whole page.
  const choose = async () => {
    setError('');
    setMessage('');
    let chosen: { name: string; text: string } | null;
    try {
      chosen = await openFile('catalog');
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    if (!chosen) return;
    setUploading(true);
    try {
      try {
        const reply = await run({ command: 'install_catalog', text: chosen.text });
        setMessage(
          translate('Wgrano „{0}”: {1}.', {
            0: reply?.name ?? '',
            1: plural(Number(reply?.entries ?? 0), 'pozycja', 'pozycje', 'pozycji'),
          }),
        );
        invalidateSummaries();
        onInstalled();
      } catch (failure) {
        setError(errorText(failure));
      }
    } finally {
      setUploading(false);
    }
  };

  const tip = uploading ? translate('Wgrywanie katalogu…') : label;
  return (
    <button
        type="button"
        className="icon-button"
        title={tip}
        aria-label={tip}
        disabled={busy || uploading}
        onClick={() => void choose()}
      >
        <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
          <path d="M4 4h9l3 3v5h-2V8h-3V6H6v12h6v2H4z M17 14l4 4h-3v4h-2v-4h-3z" fill="currentColor" />
        </svg>
      </button>
  );
}

export function CatalogueView({ code, revision }: { code: string; revision: number }) {
  const [state, setState] = useState<{ loaded: boolean; catalog: CatalogSummary | null }>({ loaded: false, catalog: null });
  useEffect(() => {
    let live = true;
    sendBeside({ command: 'catalogs' }).then(
      (reply) => {
        if (!live) return;
        const found = asSummaries(reply).find((s) => String(s?.program ?? '').toUpperCase() === code.toUpperCase());
        setState({ loaded: true, catalog: found ?? null });
      },
      () => live && setState({ loaded: true, catalog: null }),
    );
    return () => {
      live = false;
    };
  }, [code, revision]);

  const catalog = state.catalog;
  return (
    <section className="program-section catalogue-view">
      <h3>{translate('Katalog referencji')}</h3>
      {state.loaded &&
        (catalog ? (
          <dl className="facts">
            <dt>{translate('Katalog')}</dt>
            <dd>{catalog.name}</dd>
            <dt>{translate('Pozycje')}</dt>
            <dd>
              {plural(catalog.entries - catalog.retired, 'pozycja', 'pozycje', 'pozycji')}
              {catalog.retired > 0 && <small> {translate('· wycofane:')} {catalog.retired}</small>}
            </dd>
            {catalog.source && (
              <>
                <dt>{translate('Źródło')}</dt>
                <dd>{catalog.source}</dd>
              </>
            )}
          </dl>
        ) : (
          <p className="hint">
            {translate(
              'Nie wgrano katalogu — bez niego nie widać, czego brakuje. Wgrasz go ikoną katalogu w prawym górnym rogu.',
            )}
          </p>
        ))}
    </section>
  );
}
