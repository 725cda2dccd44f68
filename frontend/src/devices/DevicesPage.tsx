import { useState } from 'react';
import { errorText } from '../bridge';
import { thisDeviceRevoked } from '../kit/facts';
import { translate } from '../language';
import { defaultSyncPreferences } from '../preferences';
import { PairingDialog } from './PairingDialog';
import { describeSyncFailure, lastAttemptFailed, localDateTime, sessionFailure, standing, syncLine } from './standing';
import { supersededPeers } from './superseded';
import type { Run } from '../api';
import type { DeviceEntry, SyncPreferences } from '../types/devices';
import type { Snapshot } from '../types/snapshot';
import './devices.css';

export interface DevicesPageProps {
  data: Snapshot;
  busy: boolean;
  run: Run;
  sync: () => void;
  onSettings: () => void;
}

interface ReachFormProps {
  run: Run;
  busy: boolean;
  className: string;
  heading: string;
  hint: string;
  own?: string | null;
  field: string;
  button: string;
  multiline?: boolean;
}

// Reaches another computer of this log at a typed address or a pasted invitation (a route
// address): this computer introduces itself with its own grant, and the two exchange entries.
function ReachForm(props: ReachFormProps) {
  const { run, busy } = props;
  const [text, setText] = useState('');
  const [failure, setFailure] = useState<{ sentence: string; detail: string | null } | null>(null);
  return (
    <form
      className={props.className}
      aria-label={props.heading}
      onSubmit={(event) => {
        event.preventDefault();
        setFailure(null);
        // Told beside the field, in the words the cards use, with the backend's text as the detail.
        void run({ command: 'sync_address', address: text.trim() }, false).then(
          () => setText(''),
          (failed: unknown) => {
            const said = errorText(failed);
            const told = describeSyncFailure(said);
            setFailure(told.detail === null && told.sentence !== said ? { sentence: told.sentence, detail: said } : { sentence: said, detail: null });
          },
        );
      }}
    >
      <h3>{props.heading}</h3>
      <p className="hint">{props.hint}</p>
      {props.own && (
        <p className="hint">
          {translate('Adres tego komputera:')} <code className="mono">{props.own}</code>
        </p>
      )}
      <div className="address-form">
        <label>
          <span>{props.field}</span>
          {props.multiline ? (
            <textarea required rows={3} spellCheck={false} value={text} onChange={(event) => setText(event.target.value)} />
          ) : (
            <input required placeholder="192.168.1.20:7355" value={text} onChange={(event) => setText(event.target.value)} />
          )}
        </label>
        <button type="submit" disabled={busy || !text.trim()}>
          {props.button}
        </button>
      </div>
      {failure && (
        <p className="warning" role="alert">
          {failure.sentence}
          {failure.detail && (
            <>
              <br />
              <small className="failure-detail">{translate('Szczegóły: {0}', { 0: failure.detail })}</small>
            </>
          )}
        </p>
      )}
    </form>
  );
}

// The computers sharing this log, what has reached each, and pairing.
export function DevicesPage({ data, busy, run, sync, onSettings }: DevicesPageProps) {
  const [addresses, setAddresses] = useState<Record<string, string>>({});
  const [asking, setAsking] = useState<string | null>(null);
  const own = data.device?.id ?? '';
  const devices = data.devices ?? [];
  const preferences: SyncPreferences = data.sync_preferences ?? defaultSyncPreferences;
  const disconnected = thisDeviceRevoked(data);
  const lanAddress = data.lan_address;
  const internetAddress = data.internet_address;
  const receiving = !!(internetAddress || lanAddress);
  const networkError = data.network_error == null ? null : sessionFailure(data.network_error);
  const others = devices.filter((e) => e.device.id !== own && !e.revoked && !e.hidden);
  const hidden = devices.filter((e) => e.hidden);
  const replaced = supersededPeers(devices);
  const send = (request: Parameters<Run>[0]) => run(request).catch(() => undefined);
  // Where the other computers can reach this one: what discovery announces, else the listener's
  // own address unless it is bound to every interface (which names none).
  const ownAddress = data.discovery?.announced ?? (lanAddress && !lanAddress.startsWith('0.0.0.0:') ? lanAddress : null);

  const status = data.collection && (
    <p className="devices-status">
      <span className={receiving && !disconnected ? 'dot lit' : 'dot'} aria-hidden="true" />{' '}
      {disconnected
        ? translate('Urządzenie odłączone')
        : internetAddress
          ? translate('Odbieranie przez Internet')
          : lanAddress
            ? translate('Odbieranie w sieci lokalnej')
            : translate('Odbieranie wyłączone')}{' '}
      <button type="button" className="quiet" onClick={onSettings}>
        {translate('Ustawienia sieci')}
      </button>
    </p>
  );

  if (!data.collection && !disconnected) {
    return (
      <div className="devices-page" data-screen="DevicesPage">
        {status}
        <PairingDialog data={data} busy={busy} run={run} />
      </div>
    );
  }

  const card = (entry: DeviceEntry) => {
    const id = entry.device.id;
    const self = id === own;
    const replacement = replaced.get(id);
    const chip = standing(entry, !!replacement, self);
    const other = !self && !entry.revoked;
    // A computer removed from the log no longer revokes anyone, key or not.
    const revocable = other && data.can_invite && !disconnected;
    const failed = other && !replacement && lastAttemptFailed(entry.sync);
    const failure = entry.sync?.error ? describeSyncFailure(entry.sync.error) : null;
    const retries =
      preferences.enabled &&
      (entry.sync?.confirmed_at == null || (entry.sync?.pending ?? 0) > 0) &&
      (!!entry.address || entry.internet_route);
    const text = addresses[id] ?? entry.address ?? '';
    const name = entry.device.name;
    return (
      <li key={id} className="device-card" aria-label={name}>
        <span className={`chip tone-${chip.tone}`}>{chip.text}</span>
        <span className="avatar" aria-hidden="true">
          {name.charAt(0).toUpperCase()}
        </span>
        <strong className="device-name">{name}</strong>
        <p className="hint">
          {entry.revoked
            ? translate('Odłączone · synchronizacja wyłączona')
            : self
              ? translate('To urządzenie')
              : syncLine(entry)}
        </p>
        {replacement && !entry.revoked && (
          <p className="replaced">
            {translate(
              'Pod adresem tego urządzenia odpowiada teraz „{0}” — zwykle to ten sam komputer z vantrelem zainstalowanym od nowa. Tej pozycji nie da się już zsynchronizować i nie jest liczona w statusie.',
              { 0: replacement.device.name },
            )}{' '}
            <button type="button" className="link" disabled={busy} onClick={() => setAsking(id)}>
              {translate('Odłącz starą pozycję')}
            </button>
          </p>
        )}
        <details open={asking === id && !!replacement ? true : undefined}>
          <summary>{translate('Szczegóły połączenia')}</summary>
          <code className="mono">{id}</code>
          {other && (
            <>
              <p className="hint">
                {entry.internet_route
                  ? translate('Przez Internet: znana trasa tego urządzenia.')
                  : translate(
                      'Przez Internet: trasa jeszcze nieznana. Urządzenie poda ją samo przy pierwszej synchronizacji z włączonym Internetem.',
                    )}
              </p>
              <form
                className="address-form"
                onSubmit={(event) => {
                  event.preventDefault();
                  void send({ command: 'remember', device: id, address: text });
                }}
              >
                <label>
                  <span>{translate('Adres urządzenia')}</span>
                  <input
                    required
                    aria-label={translate('Adres {0}', { 0: name })}
                    placeholder="192.168.1.20:7355"
                    value={text}
                    onChange={(event) => setAddresses((was) => ({ ...was, [id]: event.target.value }))}
                  />
                </label>
                {!!data.discovery && (
                  <p className="hint">
                    {translate('Przy włączonym wykrywaniu ten adres aktualizuje się sam, gdy urządzenie ogłosi nowy.')}
                  </p>
                )}
                <button type="submit" disabled={busy}>
                  {translate('Zapisz adres')}
                </button>
              </form>
            </>
          )}
        </details>
        {revocable && asking !== id && (
          <button type="button" className="danger" disabled={busy} onClick={() => setAsking(id)}>
            {translate('Odłącz urządzenie')}
          </button>
        )}
        {revocable && asking === id && (
          <div className="revoke-question" role="group">
            <p>
              {translate(
                'Urządzenie przestanie synchronizować się z tym logiem. Pozostałe repliki dowiedzą się o tym przy najbliższej synchronizacji. Kopia logu, którą to urządzenie już ma, zostaje na nim — odwołanie jej nie usuwa. Nie da się tego cofnąć: powrót wymaga sparowania od nowa, z nowymi kluczami.',
              )}
            </p>
            <p className="warning">
              {entry.sync?.confirmed_at != null
                ? translate(
                    'Ostatnio potwierdzono, że ten komputer miał ten sam dziennik: {0}. Co zapisał po tym czasie, jest wyłącznie na nim i po odłączeniu zniknie z dziennika.',
                    { 0: localDateTime(entry.sync.confirmed_at) },
                  )
                : translate(
                    'Nigdy nie potwierdzono wymiany z tym komputerem. Jeśli zapisano na nim jakiekolwiek łączności, odłączenie schowa je w dzienniku.',
                  )}
            </p>
            <p className="hint">
              {translate('Najpierw połącz się z nim jeszcze raz — wtedy jego łączności trafią tutaj i nic nie przepadnie.')}
            </p>
            <p>
              {translate('Czy odłączyć komputer')} <strong>{name}</strong>?
            </p>
            <div className="actions">
              <button type="button" disabled={busy} onClick={sync}>
                {translate('Synchronizuj najpierw')}
              </button>
              <button
                type="button"
                className="danger"
                disabled={busy}
                onClick={() =>
                  void run({ command: 'revoke', device: id, name }).then(
                    () => setAsking(null),
                    () => {},
                  )
                }
              >
                {translate('Tak, odłącz')}
              </button>
              <button type="button" disabled={busy} onClick={() => setAsking(null)}>
                {translate('Anuluj')}
              </button>
            </div>
          </div>
        )}
        {entry.revoked && (
          <>
            <button type="button" disabled={busy} onClick={() => void send({ command: 'hide_device', device: id })}>
              {translate('Ukryj z listy')}
            </button>
            <p className="hint">
              {translate(
                'Odłączone urządzenie zostaje w historii logu; ukrycie tylko usuwa je z tego widoku i można to cofnąć.',
              )}
            </p>
          </>
        )}
        {/* Last in the card: when the lines clear after a good sync, no control above them moves. */}
        {failed && (
          <p className="warning">
            {translate('Ostatnia próba połączenia nie powiodła się')}
            {retries ? translate(' · ponowimy automatycznie') : translate(' · użyj „Synchronizuj”')}
            {failure && (
              <>
                <br />
                <small>{failure.sentence}</small>
                {failure.detail && (
                  <>
                    {' '}
                    <small className="failure-detail">
                      {translate('Szczegóły: {0}', { 0: failure.detail })}
                    </small>
                  </>
                )}
              </>
            )}
          </p>
        )}
      </li>
    );
  };

  return (
    <div className="devices-page" data-screen="DevicesPage">
      {status}
      <div className="devices-columns">
        <section className="panel devices-main" aria-label={translate('Moje urządzenia')}>
          <header>
            <h2>{translate('Moje urządzenia')}</h2>
            <aside>
              {translate('Urządzenia:')} {others.length + 1}
            </aside>
          </header>
          {disconnected ? (
            <p className="callout">
              {translate(
                'Ten komputer jest odłączony od dziennika. Zapisana historia pozostaje dostępna. Ponowne dołączenie wymaga nowego profilu.',
              )}
            </p>
          ) : (
            !preferences.enabled && (
              <p className="callout">
                {translate('Automatyczne wysyłanie jest wyłączone. Użyj „Synchronizuj”, aby przesłać i pobrać zmiany.')}
              </p>
            )
          )}
          {!disconnected && others.length > 0 && (
            <div className="devices-action">
              {receiving ? (
                <>
                  <h3>{translate('Dziennik gotowy do wymiany')}</h3>
                  <p className="hint">{translate('Otwórz vantrela na drugim komputerze.')}</p>
                  <button type="button" className="primary" disabled={busy} onClick={sync}>
                    {translate('Synchronizuj urządzenia')}
                  </button>
                </>
              ) : (
                <>
                  <h3>{translate('Połącz swoje urządzenia')}</h3>
                  <p className="hint">{translate('Włącz odbieranie na tym komputerze, aby wymieniać wpisy.')}</p>
                  <button type="button" className="primary" disabled={busy} onClick={() => void send({ command: 'connect' })}>
                    {translate('Połącz w sieci lokalnej')}
                  </button>
                </>
              )}
            </div>
          )}
          {networkError && (
            <p className="warning" role="alert">
              {networkError}
            </p>
          )}
          <ul className="device-cards">{devices.filter((e) => !e.hidden).map(card)}</ul>
          {hidden.length > 0 && (
            <details className="hidden-devices">
              <summary>
                {translate('Ukryte urządzenia (')}
                {hidden.length})
              </summary>
              <ul>
                {hidden.map((entry) => (
                  <li key={entry.device.id}>
                    {entry.device.name}{' '}
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => void send({ command: 'unhide_device', device: entry.device.id })}
                    >
                      {translate('Pokaż ponownie')}
                    </button>
                  </li>
                ))}
              </ul>
            </details>
          )}
          {others.length === 0 && !disconnected && (
            <div className="empty">
              <p>{translate('Nie dodano jeszcze innych urządzeń')}</p>
              <p className="hint">{translate('Dodaj drugi komputer, aby mieć na nim ten sam dziennik.')}</p>
            </div>
          )}
          {!disconnected && others.length === 0 && (
            <ReachForm
              run={run}
              busy={busy}
              className="reach-form invitation-form"
              heading={translate('Masz zaproszenie z drugiego komputera?')}
              hint={translate(
                'Ten komputer ma już klucze uprawnione kluczem dziennika (na przykład odtworzony z pakietu odzyskiwania), więc kod parowania nie jest potrzebny. Wklej zaproszenie, które drugi komputer kopiuje albo wysyła e-mailem w „Dodaj urządzenie” → „Przez Internet”.',
              )}
              field={translate('Zaproszenie')}
              button={translate('Połącz przez Internet')}
              multiline
            />
          )}
          {!disconnected && (
            <ReachForm
              run={run}
              busy={busy}
              className="reach-form"
              heading={translate('Połącz z komputerem pod adresem')}
              hint={translate(
                'Gdy drugi komputer z tym dziennikiem nie pojawia się sam (na przykład ten odtworzony z pakietu odzyskiwania), wpisz adres, który pokazuje on w swoich Urządzeniach. Oba komputery wymienią wpisy i zapamiętają się nawzajem.',
              )}
              own={ownAddress}
              field={translate('Adres drugiego komputera')}
              button={translate('Połącz i synchronizuj')}
            />
          )}
        </section>
        <aside className="devices-side">
          {disconnected ? (
            <section className="panel">
              <h2>{translate('Urządzenie odłączone')}</h2>
              <p>{translate('Zapisana historia pozostaje dostępna. Ponowne dołączenie wymaga nowego profilu.')}</p>
            </section>
          ) : (
            <PairingDialog data={data} busy={busy} run={run} />
          )}
        </aside>
      </div>
    </div>
  );
}
