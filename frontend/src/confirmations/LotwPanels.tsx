// The LoTW tab of the confirmation dialog: the send panel hands waiting contacts to TQSL with a
// station location per callsign; the receive panel fetches LoTW's confirmations.
import { useEffect, useState } from 'react';
import { errorText, readPastGate } from '../bridge';
import { formatNumber, plural, translate } from '../language';
import { PanelLines, textRecords } from './accounts';
import { FoldedList, SHOWN_ROWS } from './lists';
import { countOf, dateOf, listOf, ReceiveCounts, useLive, whenText } from './replies';
import type { MethodPanelProps } from './methodPanel';
import type { Run } from '../api';
import type { LotwReceiveReport, LotwSendRow, LotwSending } from '../types/confirmations';

// What the send panel shows of the sending state.
type LotwView = Omit<LotwSending, 'chosen'>;

const count = countOf;
const list = listOf;
const when = whenText;

// A sending view only when its callsigns are a list; anything else is no view.
function readSending(reply: unknown): LotwView | null {
  const r = reply as Record<string, unknown> | null;
  if (!r || !Array.isArray(r.calls)) return null;
  return {
    tqsl: typeof r.tqsl === 'string' ? r.tqsl : null,
    locations: list(r.locations),
    calls: list<Record<string, unknown>>(r.calls).map((c) => ({
      call: String(c?.call ?? ''),
      waiting: count(c?.waiting),
      location: typeof c?.location === 'string' ? c.location : null,
    })),
  };
}

function readReport(reply: unknown): LotwReceiveReport {
  const r = (reply ?? {}) as Record<string, unknown>;
  return {
    confirmations: count(r.confirmations),
    confirmed: count(r.confirmed),
    already: count(r.already),
    unreadable: list<unknown>(r.unreadable).map(String),
    unpaired: list(r.unpaired),
    loose: list(r.loose),
  };
}

export function LotwMethodPanel({ run, onSettings }: MethodPanelProps) {
  return (
    <>
      <LotwSendPanel run={run} onSettings={onSettings} />
      <LotwReceivePanel run={run} onSettings={onSettings} />
    </>
  );
}

interface LotwPanelProps {
  run: Run;
  onSettings?: () => void;
}

export function LotwSendPanel({ run, onSettings }: LotwPanelProps) {
  const [view, setView] = useState<LotwView | null>(null);
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [results, setResults] = useState<LotwSendRow[] | null>(null);
  const [error, setError] = useState('');
  const live = useLive();

  // The proposals replace every choice, also one made but not sent.
  const loadSending = () =>
    readPastGate({ command: 'lotw_sending' })
      .then((reply) => {
        const next = readSending(reply);
        if (!live.current || !next) return;
        setView(next);
        setChosen(Object.fromEntries(next.calls.map((c) => [c.call, c.location ?? ''])));
      })
      .catch((failure) => {
        if (live.current) setError(errorText(failure));
      });

  useEffect(() => {
    void loadSending();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loaded once as the panel opens; its actions load again
  }, []);

  const send = async () => {
    if (busy) return;
    setBusy(true);
    setError('');
    setResults(null);
    try {
      const locations = Object.fromEntries(Object.entries(chosen).filter(([, location]) => location !== ''));
      const reply = await run({ command: 'lotw_send', locations });
      if (live.current) setResults(list<LotwSendRow>(reply));
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      if (live.current) {
        setBusy(false);
        void loadSending();
      }
    }
  };

  // Until the backend has told what waits, only a failure to ask is shown: the operator would
  // otherwise see neither the panel nor why it is missing.
  if (!view)
    return <PanelLines error={error} />;

  const total = view.calls.reduce((sum, c) => sum + ((chosen[c.call] ?? '') !== '' ? c.waiting : 0), 0);
  return (
    <section className="service-card lotw-send">
      <h3>{translate('Wysyłanie do LoTW')}</h3>
      {view.tqsl !== null && view.calls.length === 0 && <p className="hint">{translate('Wszystkie łączności są już wysłane do LoTW.')}</p>}
      {view.tqsl !== null && view.calls.length > 0 && (
        <>
          <p className="hint">
            {translate(
              'vantrel przekaże TQSL łączności jeszcze niewysłane — każdy znak z lokalizacją stacji, która go podpisuje. Lokalizacje pochodzą z TQSL; znak bez lokalizacji zostaje na później.',
            )}
          </p>
          <ul className="lotw-calls">
            {view.calls.map((c) => (
              <li key={c.call}>
                <b className="mono">{c.call}</b> {plural(c.waiting, 'łączność', 'łączności', 'łączności')}{' '}
                <select
                  aria-label={translate('Lokalizacja w TQSL')}
                  value={chosen[c.call] ?? ''}
                  disabled={busy}
                  onChange={(e) => {
                    const location = e.target.value;
                    setChosen((all) => ({ ...all, [c.call]: location }));
                  }}
                >
                  <option value="">{translate('— nie wysyłaj teraz —')}</option>
                  {view.locations.map((location) => (
                    <option key={location.name} value={location.name}>
                      {`${location.name} · ${location.call}`}
                    </option>
                  ))}
                </select>
              </li>
            ))}
          </ul>
          <div className="service-actions">
            <button type="button" className="primary" disabled={busy || total === 0} onClick={() => void send()}>
              {translate('Wyślij przez TQSL ({0})', { 0: formatNumber(total) })}
            </button>
            {busy && (
              <span className="hint" role="status">
                {translate('TQSL podpisuje i wysyła…')}
              </span>
            )}
          </div>
        </>
      )}
      {view.tqsl === null && (
        <p className="hint">
          {translate(
            'Do LoTW łączności wysyła program TQSL od ARRL — podpisuje je Twoim certyfikatem. Nie znaleziono go na tym komputerze: zainstaluj TQSL, załóż w nim certyfikat i lokalizację stacji, albo wskaż program w Ustawieniach → LoTW.',
          )}{' '}
          {onSettings && (
            <button type="button" className="link" onClick={onSettings}>
              {translate('Ustawienia')}
            </button>
          )}
        </p>
      )}
      <PanelLines error={error} />
      {results && (
        <ul className="service-results lotw-results">
          {results.map((row, i) => (
            <li key={`${row.call}-${i}`} className={row.error !== null && row.error !== undefined ? 'error' : undefined}>
              <b className="mono">{row.call}</b>{' '}
              {row.error !== null && row.error !== undefined
                ? translate('nie wysłano: {0}', { 0: row.error })
                : row.skipped
                  ? translate('wysłano {0} — część TQSL pominął; te, których nie ma jeszcze w LoTW, czekają dalej', {
                      0: formatNumber(count(row.sent)),
                    })
                  : translate('wysłano {0}', { 0: formatNumber(count(row.sent)) })}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function LotwReceivePanel({ run, onSettings }: LotwPanelProps) {
  const [accounts, setAccounts] = useState<Array<{ user: string; since: string }> | null>(null);
  const [busy, setBusy] = useState(false);
  const [report, setReport] = useState<LotwReceiveReport | null>(null);
  const [error, setError] = useState('');
  const live = useLive();

  const loadAccounts = () =>
    readPastGate({ command: 'lotw_accounts' })
      .then((reply) => {
        if (live.current) setAccounts(textRecords(reply, ['user', 'since'] as const));
      })
      .catch((failure) => {
        if (live.current) setError(errorText(failure));
      });

  useEffect(() => {
    void loadAccounts();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loaded once as the panel opens; its actions load again
  }, []);

  const download = async (everything: boolean) => {
    if (busy) return;
    setBusy(true);
    setError('');
    setReport(null);
    try {
      const reply = await run({ command: 'lotw_receive', everything });
      if (live.current) setReport(readReport(reply));
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      if (live.current) {
        setBusy(false);
        // The start date follows what the download recorded.
        void loadAccounts();
      }
    }
  };

  if (accounts !== null && accounts.length === 0)
    return (
      <section className="service-card lotw-receive">
        <h3>{translate('Potwierdzenia z LoTW')}</h3>
        <p className="hint">
          {translate('Nie ma jeszcze konta LoTW na tym komputerze.')}{' '}
          {onSettings && (
            <button type="button" className="link" onClick={onSettings}>
              {translate('Dodaj je w Ustawieniach')}
            </button>
          )}
        </p>
      </section>
    );

  const since = accounts?.find((a) => a.since !== '')?.since ?? '';
  return (
    <section className="service-card lotw-receive">
      <h3>{translate('Potwierdzenia z LoTW')}</h3>
      <p className="hint">
        {translate(
          'Pyta LoTW o łączności, które potwierdził — wgrane przez obie strony — i oznacza pasujące jako potwierdzone przez LoTW. Para to ten sam znak, pasmo i grupa emisji (CW, fonia, cyfrowe), czas do 30 minut różnicy, tak jak w samym LoTW. Do logu nic nie dopisuje.',
        )}{' '}
        {since
          ? translate('Pobierze tylko to, co LoTW potwierdził od {0}.', { 0: dateOf(since) })
          : translate('Za pierwszym razem pobierze wszystkie potwierdzenia — przy dużym logu to chwila.')}
      </p>
      <div className="service-actions">
        <button type="button" className="primary" disabled={busy} onClick={() => void download(false)}>
          {translate('Pobierz potwierdzenia z LoTW')}
        </button>
        {since && (
          <button
            type="button"
            className="quiet"
            disabled={busy}
            title={translate(
              'Jeszcze raz wszystkie potwierdzenia z LoTW — gdy coś mogło umknąć, np. po pobraniu w innym programie. Już oznaczone zostaną, jak są.',
            )}
            onClick={() => void download(true)}
          >
            {translate('Pobierz wszystkie od początku')}
          </button>
        )}
        {busy && (
          <span className="hint" role="status">
            {translate('Pobieranie z LoTW…')}
          </span>
        )}
      </div>
      <PanelLines error={error} />
      {report && <LotwReport report={report} />}
    </section>
  );
}

function LotwReport({ report }: { report: LotwReceiveReport }) {
  const { unpaired, loose, unreadable } = report;
  return (
    <>
      {report.confirmations === 0 ? (
        <p role="status">{translate('Nic nowego w LoTW.')}</p>
      ) : (
        <ReceiveCounts
          lead={translate('Z LoTW: {0}.', { 0: plural(report.confirmations, 'potwierdzenie', 'potwierdzenia', 'potwierdzeń') })}
          confirmed={report.confirmed}
          loose={loose.length}
          already={report.already}
          unpaired={unpaired.length}
        />
      )}
      {unpaired.length > 0 && (
        <FoldedList
          title={translate('Potwierdzenia bez pary w logu ({0})', { 0: formatNumber(unpaired.length) })}
          hint={translate(
            'Zwykle różni się pasmo, emisja albo godzina — albo tej łączności nie ma w tym dzienniku. Jeśli to ta łączność, popraw ją i pobierz jeszcze raz, albo oznacz ręcznie: zaznacz ją w Dzienniku → Potwierdzenia → Ręcznie.',
          )}
          lines={unpaired.slice(0, SHOWN_ROWS).map((row) => `${row.station} ↔ ${row.call} · ${when(row.start_utc, row.band, row.mode)}`)}
          hidden={Math.max(0, unpaired.length - SHOWN_ROWS)}
        />
      )}
      {unreadable.length > 0 && (
        <FoldedList
          title={translate('Nieczytelne rekordy z LoTW ({0})', { 0: formatNumber(unreadable.length) })}
          hint={translate(
            'Tych rekordów z odpowiedzi LoTW nie dało się odczytać jako łączności, więc niczego nie potwierdziły. Prześlij autorowi vantrela ich listę.',
          )}
          lines={unreadable.slice(0, SHOWN_ROWS)}
        />
      )}
      {loose.length > 0 && (
        <FoldedList
          title={translate('Sparowane bez /P ({0})', { 0: formatNumber(loose.length) })}
          hint={translate(
            'Znak w LoTW różni się od zapisanego w logu tylko dodatkiem, np. /P. W Twoim logu te łączności są już potwierdzone przez LoTW.',
          )}
          lines={loose.slice(0, SHOWN_ROWS).map((row) => `${row.logged_call} ← ${row.lotw_call} · ${when(row.start_utc, row.band, row.mode)}`)}
        />
      )}
    </>
  );
}
