# The server in a container: a build stage on Debian 12 and a runtime stage
# with only the runtime libraries and the installed tree.
#   docker build -t zdr_server .
#   docker run -p 32887:32887/udp -v zdr-data:/var/lib/zdr_server zdr_server
# The data volume needs client.exe (players join only with the client whose
# file it is); configuration comes from ZDR_ environment variables
# (ZDR_NAME, ZDR_GAMEMODE, ...) or a server_config.ini in the volume.
FROM debian:12 AS build
WORKDIR /src
COPY . .
RUN ./setup.sh && scripts/runtime_tree.sh /out /tmp/build

FROM debian:12-slim
COPY --from=build /src/scripts/runtime_tree.sh /usr/local/share/zdr_server/runtime_tree.sh
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      $(sh /usr/local/share/zdr_server/runtime_tree.sh --packages) \
 && rm -rf /var/lib/apt/lists/* /usr/local/share/zdr_server/runtime_tree.sh \
 && useradd --system --uid 10001 --home-dir /var/lib/zdr_server --create-home zdr
COPY --from=build /out/ /
USER zdr
VOLUME /var/lib/zdr_server
ENV ZDR_PORT=32887
EXPOSE 32887/udp
HEALTHCHECK --interval=15s --timeout=10s --start-period=60s --retries=3 \
  CMD zdr_query "127.0.0.1:${ZDR_PORT}" > /dev/null || exit 1
ENTRYPOINT ["/usr/local/bin/zdr_server", "--dir", "/var/lib/zdr_server"]
