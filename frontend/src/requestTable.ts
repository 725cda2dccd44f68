// Holds the command map of api.ts to the backend's table of request kinds (types/requestKinds.ts,
// written from request_kinds.h): the type check fails, naming what differs, when a command is in
// one and not the other, or when a payload's keys differ from the kind's fields. A required field
// must be a required key; a field the object form may leave out ('optional', 'nullable') an
// optional key. Nothing here runs; `tsc --noEmit -p .` reads it as part of `src`.
import type { CommandMap } from './api';
import type { FieldName, KindCommand, OmissibleField, RequiredField } from './types/requestKinds';

// Holds<T> compiles only when T is `true`; otherwise the error shows what T is instead.
type Holds<T extends true> = T;

// The keys of an object type that it must hold, and those it may leave out.
type RequiredKey<T> = { [K in keyof T]-?: Record<never, never> extends Pick<T, K> ? never : K }[keyof T];
type OptionalKey<T> = Exclude<keyof T, RequiredKey<T>>;

type NoneOr<T, Report> = [T] extends [never] ? true : Report;

export type CommandsMatchTable = Holds<
  NoneOr<
    Exclude<KindCommand, keyof CommandMap> | Exclude<keyof CommandMap, KindCommand>,
    {
      kindsMissingFromCommandMap: Exclude<KindCommand, keyof CommandMap>;
      commandsNotInTable: Exclude<keyof CommandMap, KindCommand>;
    }
  >
>;

type Payload<C extends KindCommand & keyof CommandMap> = CommandMap[C]['payload'];

// Per command, a line for each difference between its payload's keys and its fields.
type PayloadFault<C extends KindCommand & keyof CommandMap> =
  | (Exclude<keyof Payload<C>, FieldName<C>> extends infer K extends string ? `${C}: key ${K} is no field of the kind` : never)
  | (Exclude<FieldName<C>, keyof Payload<C>> extends infer K extends string ? `${C}: field ${K} has no key` : never)
  | (Exclude<RequiredField<C>, RequiredKey<Payload<C>>> extends infer K extends string ? `${C}: required field ${K} is an optional key` : never)
  | (Exclude<OmissibleField<C>, OptionalKey<Payload<C>>> extends infer K extends string ? `${C}: field ${K} may be left out, but its key is required` : never);
type Checked = KindCommand & keyof CommandMap;

export type PayloadsMatchTable = Holds<
  NoneOr<{ [C in Checked]: PayloadFault<C> }[Checked], { payloadFaults: { [C in Checked]: PayloadFault<C> }[Checked] }>
>;
