/// <reference types="vite/client" />

/** The build's short commit id and date, set by the production build only. */
declare const __VESKAR_BUILD__: { commit: string; date: string } | undefined;
/** The open-source notices of the interface's runtime packages, set by the production build only. */
declare const __VESKAR_NOTICES__: string | undefined;
