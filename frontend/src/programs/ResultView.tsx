// One evaluated program: score against the target, credit numbers, bands, the grid whose cells
// open their contacts, the details, and the catalogue completeness with paged lists.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CountryFlag } from '../country/CountryLabel';
import { dxccCountry } from '../country/countries';
import { formatNumber, translate } from '../language';
import {
  cellLabel,
  cellState,
  channelLabels,
  compareBandsByWavelength,
  creditNumbers,
  exclusionLabel,
  gridBandHead,
  gridCounts,
  gridLabel,
  unitOf,
} from './programModel';
import type { Completion, CompletionPage, Grid, Report, Rules } from '../types/programs';

export type FetchPage = (missing: boolean, query: string, offset: number, limit: number) => Promise<CompletionPage>;
export type ShowContacts = (ids: string[], label: string) => void;

export function Progress({ value, max, label }: { value: number; max: number; label: string }) {
  const top = Math.max(1, max);
  return <progress className="program-progress" value={Math.min(Math.max(0, value), top)} max={top} aria-label={label} />;
}

export function ResultView({
  result,
  aside,
  fetchPage,
  onShow,
}: {
  result: Report;
  aside?: ReactNode;
  fetchPage?: FetchPage;
  onShow?: ShowContacts;
}) {
  const rules: Rules = result.program?.rules ?? {};
  const unit = unitOf(rules);
  const evaluation = result.evaluation ?? {};
  const score = evaluation.score ?? 0;
  const target = result.target ?? 0;
  const confirmedOnly = !!rules.filter?.confirmed_only;
  const credit = creditNumbers(rules, result);
  const bands = useMemo(
    () => [...(result.bands ?? [])].sort((a, b) => compareBandsByWavelength(a.band, b.band)),
    [result.bands],
  );
  const exclusions = Object.entries(result.exclusions ?? {});
  const entities = result.entities ?? [];
  const side = result.completion ? <Completeness completion={result.completion} fetchPage={fetchPage} /> : aside;

  return (
    <div className={`result-view${side ? ' with-side' : ''}`}>
      <div className="result-main">
        <div className="result-summary">
          {rules.role === 'activator' || !target ? (
            <p className="result-score">
              <strong>{formatNumber(score)}</strong> {unit}
            </p>
          ) : (
            <>
              <p className="result-score">
                <strong>{formatNumber(score)}</strong> / {formatNumber(target)} {unit}
              </p>
              <Progress value={score} max={target} label={translate('Postęp programu')} />
              <p className="hint">
                {evaluation.achieved
                  ? translate('Próg osiągnięty')
                  : translate('Do progu brakuje: {0}.', { 0: formatNumber(evaluation.missing_score ?? 0) })}
              </p>
            </>
          )}
        </div>
        {confirmedOnly && (
          <dl className="facts credit-numbers">
            <dt>{translate('Zaliczalne')}</dt>
            <dd>
              {formatNumber(credit.credited)} <small>{credit.channels.length ? channelLabels(credit.channels) : translate('każdy kanał')}</small>
            </dd>
            <dt>{translate('Potwierdzone')}</dt>
            <dd>
              {formatNumber(credit.confirmed)} <small>{translate('dowolnym kanałem')}</small>
            </dd>
            <dt>{translate('Pracowane')}</dt>
            <dd>
              {formatNumber(credit.worked)} <small>{unit}</small>
            </dd>
          </dl>
        )}
        {evaluation.complete === false && (
          <p className="callout warning">{translate('Wynik niepełny: rozstrzygnij konflikty w dzienniku.')}</p>
        )}
        {bands.length > 0 && (
          <section className="result-bands">
            <h4>{translate('Według pasm')}</h4>
            <ul>
              {bands.map((b) => (
                <li key={b.band}>
                  <span className="band-name">{b.band}</span>
                  <Progress value={b.score} max={target} label={translate('Postęp na {0}', { 0: b.band })} />
                  <span>
                    {formatNumber(b.score)} {unit}
                  </span>
                  <small>
                    {formatNumber(b.qso_count)} QSO
                    {confirmedOnly &&
                      (credit.channels.length
                        ? translate(' · potwierdzone: {0} · pracowane: {1}', {
                            0: formatNumber(Math.max(b.score, b.confirmed_score ?? b.score)),
                            1: formatNumber(b.worked_score ?? 0),
                          })
                        : translate(' · pracowane: {0}', { 0: formatNumber(b.worked_score ?? 0) }))}
                  </small>
                </li>
              ))}
            </ul>
          </section>
        )}
        {result.grid && <GridView grid={result.grid} rules={rules} channels={credit.channels} onShow={onShow} />}
        <details className="result-details">
          <summary>{translate('Szczegóły wyniku')}</summary>
          {exclusions.length > 0 && (
            <>
              <h4>{translate('Poza wynikiem')}</h4>
              <ul>
                {exclusions.map(([reason, count]) => (
                  <li key={reason}>
                    {exclusionLabel(reason)}: {formatNumber(count)}
                  </li>
                ))}
              </ul>
            </>
          )}
          {entities.length > 0 && (
            <table className="result-entities">
              <thead>
                <tr>
                  <th>{translate('Podmiot / klucz')}</th>
                  <th>{translate('Znak')}</th>
                  <th>{translate('Pasmo / emisja')}</th>
                </tr>
              </thead>
              <tbody>
                {entities.map((e, i) => (
                  <tr key={i}>
                    <td>{e.dxcc}</td>
                    <td>{e.call}</td>
                    <td>
                      {e.band} · {e.mode}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <p className="hint">{translate('Lokalne obliczenie, nie decyzja organizatora o przyznaniu dyplomu.')}</p>
        </details>
      </div>
      {side && <aside className="result-side">{side}</aside>}
    </div>
  );
}

function GridView({ grid, rules, channels, onShow }: { grid: Grid; rules: Rules; channels: string[]; onShow?: ShowContacts }) {
  const name = rules.reference_program ? String(rules.reference_program) : String(rules.name ?? '').split(' · ')[0];
  const withChannels = channels.length > 0;
  const counts = gridCounts(grid.rows);
  const label = gridLabel(grid);
  const heading = translate('{0} na pasmach', { 0: label });
  const ids = new Map((grid.contacts ?? []).map((c) => [`${c.value}\u0000${c.band}`, c.ids]));
  const f = formatNumber;
  return (
    <section className="result-grid">
      <h4>{heading}</h4>
      <p className="hint">
        {withChannels
          ? translate('Zaliczalne: {0} · potwierdzone innym kanałem: {1} · czeka na potwierdzenie: {2} · brak: {3}', {
              0: f(counts.a),
              1: f(counts.b),
              2: f(counts.c),
              3: f(counts.d),
            })
          : translate('Potwierdzone: {0} · czeka na potwierdzenie: {1} · brak: {2}', { 0: f(counts.a), 1: f(counts.c), 2: f(counts.d) })}
      </p>
      <p className="grid-legend">
        <span className="grid-mark confirmed" aria-hidden="true" /> {cellLabel('confirmed', withChannels)}
        {withChannels && ` (${channelLabels(channels)})`}
        {withChannels && (
          <>
            {' '}
            <span className="grid-mark other" aria-hidden="true" /> {cellLabel('other', true)}
          </>
        )}{' '}
        <span className="grid-mark worked" aria-hidden="true" /> {cellLabel('worked', withChannels)}
      </p>
      {grid.bands.length === 0 ? (
        <p className="hint">{translate('Jeszcze żadnej łączności, która by się liczyła.')}</p>
      ) : (
        <div className="grid-scroll">
          <table className="award-grid" aria-label={heading}>
            <thead>
              <tr>
                <th>{label}</th>
                {grid.bands.map((b) => (
                  <th key={b}>{gridBandHead(b)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {grid.rows.map((row) => {
                const country = grid.dxcc ? dxccCountry(row.value) : undefined;
                const shown = country ? country[1] : row.value;
                const missing = !row.confirmed?.length && !row.other?.length && !row.worked?.length;
                return (
                  <tr key={row.value} className={missing ? 'missing' : undefined}>
                    <th scope="row">
                      {grid.dxcc && country ? (
                        <span className="country">
                          <CountryFlag code={country[0]} />
                          <span className="country-name">{country[1]}</span>
                        </span>
                      ) : (
                        row.value
                      )}
                    </th>
                    {grid.bands.map((band) => {
                      const state = cellState(row, band);
                      const title = `${shown} · ${band}: ${cellLabel(state, withChannels)}`;
                      const contacts = ids.get(`${row.value}\u0000${band}`);
                      const mark = <span className={`grid-mark ${state || 'none'}`} aria-hidden="true" />;
                      return (
                        <td key={band} title={title}>
                          {contacts && contacts.length > 0 && onShow ? (
                            <button
                              type="button"
                              className="grid-cell"
                              title={title}
                              aria-label={title}
                              onClick={() => onShow(contacts, `${name} · ${shown} · ${band}`)}
                            >
                              {mark}
                            </button>
                          ) : (
                            mark
                          )}
                        </td>
                      );
                    })}
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

type Side = 'missing' | 'held';
const QUERY_PAUSE_MS = 200;
const FIRST_PAGE = 200;
const MORE = 500;

// What each list shows: the report's own first entries until the operator searches or asks for
// more; then pages fetched by offset and appended, so a list grows past one page's cap.
function Completeness({ completion, fetchPage }: { completion: Completion; fetchPage?: FetchPage }) {
  const heldTotal = completion.held_total ?? completion.held?.length ?? 0;
  const missingTotal = completion.missing_total ?? completion.missing?.length ?? 0;
  const unknownTotal = completion.unknown_total ?? completion.unknown?.length ?? 0;
  const total = completion.total ?? 0;
  const [query, setQuery] = useState('');
  const [pages, setPages] = useState<Record<Side, CompletionPage | null>>({ missing: null, held: null });
  const [loading, setLoading] = useState<Record<Side, boolean>>({ missing: false, held: false });
  const generation = useRef(0);

  useEffect(() => {
    generation.current++;
    setQuery('');
    setPages({ missing: null, held: null });
  }, [completion]);

  useEffect(() => {
    const mine = ++generation.current;
    setLoading({ missing: false, held: false });
    if (!fetchPage || query.trim() === '') {
      setPages({ missing: null, held: null });
      return;
    }
    const timer = setTimeout(() => {
      Promise.all([fetchPage(true, query, 0, FIRST_PAGE), fetchPage(false, query, 0, FIRST_PAGE)]).then(
        ([missing, held]) => mine === generation.current && setPages({ missing, held }),
        () => {},
      );
    }, QUERY_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [fetchPage, query]);

  const shown: Record<Side, CompletionPage> = {
    missing: pages.missing ?? { total: missingTotal, entries: completion.missing ?? [] },
    held: pages.held ?? { total: heldTotal, entries: completion.held ?? [] },
  };

  const more = (side: Side) => {
    if (!fetchPage) return;
    const mine = generation.current;
    const current = shown[side];
    // The report may be older than the log: its first entries are fetched again from 0 with the
    // next ones; after that, each press asks for the next entries after those shown.
    const fetched = pages[side] !== null;
    const offset = fetched ? current.entries.length : 0;
    const limit = fetched ? MORE : current.entries.length + MORE;
    setLoading((l) => ({ ...l, [side]: true }));
    fetchPage(side === 'missing', query, offset, limit).then(
      (page) => {
        if (mine !== generation.current) return;
        setPages((p) => ({
          ...p,
          [side]: fetched ? { total: page.total, entries: [...current.entries, ...page.entries] } : page,
        }));
        setLoading((l) => ({ ...l, [side]: false }));
      },
      () => mine === generation.current && setLoading((l) => ({ ...l, [side]: false })),
    );
  };

  const percent = total > 0 ? Math.round((heldTotal / total) * 100) : 0;
  const searching = query.trim() !== '';
  const unknown = completion.unknown ?? [];
  const retired = completion.retired ?? [];
  const groups = completion.groups ?? [];
  const f = formatNumber;

  const list = (side: Side) => {
    const page = shown[side];
    const title = translate(side === 'missing' ? 'Brakuje' : 'Zdobyte');
    const empty =
      side === 'missing'
        ? translate(searching ? 'Nic nie brakuje wśród pasujących.' : 'Nic nie brakuje.')
        : translate(searching ? 'Nic zdobytego wśród pasujących.' : 'Jeszcze nic.');
    return (
      <section className={`completion-list ${side}`} aria-label={title}>
        <h5>
          {title} ({f(page.total)})
        </h5>
        {page.entries.length === 0 ? (
          <p className="hint">{empty}</p>
        ) : (
          <ul>
            {page.entries.map((e, i) => (
              <li key={`${e.code}-${i}`}>
                <code>{e.code}</code>
                {e.name ? ` · ${e.name}` : ''}
              </li>
            ))}
          </ul>
        )}
        {page.entries.length < page.total && (
          <button type="button" className="quiet" disabled={!fetchPage || loading[side]} onClick={() => more(side)}>
            {translate('Pokaż więcej ·')} {f(page.entries.length)} {translate('z')} {f(page.total)}
          </button>
        )}
      </section>
    );
  };

  return (
    <section className="completeness">
      <h4>
        {translate('Zdobyte')} {f(heldTotal)} {translate('z')} {f(total)} ({f(percent)}
        {translate('%) · brakuje')} {f(missingTotal)}
      </h4>
      <Progress value={heldTotal} max={total} label={translate('Kompletność katalogu')} />
      <p className="hint">
        {translate('Katalog:')} {completion.catalog_name}
        {completion.source ? ` · ${completion.source}` : ''}
      </p>
      {unknownTotal > 0 && (
        <p className="callout warning">
          {translate('Zalogowane, ale nieobecne w katalogu:')} {unknown.join(', ')}
          {unknownTotal > unknown.length && translate(' i {0} innych', { 0: f(unknownTotal - unknown.length) })}
          {translate('. To zwykle literówka albo kod z innego programu — nie liczy się do kompletności.')}
        </p>
      )}
      {retired.length > 0 && (
        <p className="hint">
          {translate('Zaliczone, lecz wycofane z listy:')} {retired.map((r) => r.code).join(', ')}
          {translate('. Łączności są prawdziwe, ale tych kodów nie da się już zaliczyć, więc nie wchodzą do kompletu.')}
        </p>
      )}
      <label className="field">
        <span>{translate('Szukaj w katalogu')}</span>
        <input
          type="search"
          value={query}
          placeholder={translate('kod lub nazwa')}
          onChange={(event) => setQuery(event.currentTarget.value)}
        />
      </label>
      <div className="completion-lists">
        {list('missing')}
        {list('held')}
      </div>
      {groups.length > 0 && (
        <details>
          <summary>
            {translate('Według grup (')}
            {f(groups.length)})
          </summary>
          <ul className="completion-groups">
            {groups.map((g) => (
              <li key={g.group}>
                {g.group}{' '}
                <small>
                  {f(g.held)}/{f(g.total)}
                </small>
              </li>
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}
